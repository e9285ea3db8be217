i = 0
n = 0
m = 0
while i < 1000000:
    m = m + 125
    s = "%8d %-10s %14.2f" % (i, "item", m / 100)
    n = n + len(s)
    i = i + 1
print(n)
