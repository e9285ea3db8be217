i = 0
s = 0
m = 0
while i < 10000000:
    s = (s + i) & 0xFFFFFFFF
    m = m + 1
    i = i + 1
print(s, m / 100)
