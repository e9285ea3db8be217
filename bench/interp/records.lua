local a = {}
for i = 0, 999 do
  a[i] = {amount = i, paid = (i // 3 * 3 == i)}
end
local j, total = 0, 0
local npass = 10000
while j < npass do
  local i = 0
  while i < 1000 do
    local r = a[i]
    if r.paid then total = total + r.amount end
    i = i + 1
  end
  j = j + 1
end
print(total / 100)
