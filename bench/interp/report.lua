local i, n, m = 0, 0, 0
while i < 1000000 do
  m = m + 125
  local s = string.format("%8d %-10s %14.2f", i, "item", m / 100)
  n = n + #s
  i = i + 1
end
print(n)
