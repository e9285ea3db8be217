local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({total = 0}, Counter) end
function Counter:add(x) self.total = (self.total + x) % 4294967296 end
local c, i = Counter.new(), 0
while i < 3000000 do
  c:add(i)
  i = i + 1
end
print(c.total)
