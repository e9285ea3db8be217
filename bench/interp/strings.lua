local i, n = 0, 0
while i < 1000000 do
  local s = "item" .. i .. ";"
  n = n + #s
  i = i + 1
end
print(n)
