i = 0
n = 0
while i < 1000000:
    s = "item" + str(i) + ";"
    n = n + len(s)
    i = i + 1
print(n)
