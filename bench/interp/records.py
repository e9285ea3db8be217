class Rec:
    def __init__(self, amount, paid):
        self.amount = amount
        self.paid = paid
a = [Rec(i, i // 3 * 3 == i) for i in range(1000)]
j = 0
total = 0
npass = 10000
while j < npass:
    i = 0
    while i < 1000:
        r = a[i]
        if r.paid:
            total = total + r.amount
        i = i + 1
    j = j + 1
print(total / 100)
