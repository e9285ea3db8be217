local i, s, m = 0, 0, 0
while i < 10000000 do
  s = (s + i) % 4294967296
  m = m + 1
  i = i + 1
end
print(s, m / 100)
