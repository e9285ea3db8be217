class Counter:
    def __init__(self):
        self.total = 0
    def add(self, x):
        self.total = (self.total + x) & 0xFFFFFFFF
c = Counter()
i = 0
while i < 3000000:
    c.add(i)
    i = i + 1
print(c.total)
