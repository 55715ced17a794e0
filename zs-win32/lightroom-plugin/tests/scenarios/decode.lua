-- The plug-in's decoder over the files named in ZS_LR_DECODE_FILES (one a
-- line): each value printed with numbers in thousandths, to compare with jq.
local function thousandths(v)
	if type(v) == 'number' then
		return math.floor(v * 1000 + 0.5)
	elseif type(v) == 'table' then
		local out = {}
		for k, x in pairs(v) do
			out[k] = thousandths(x)
		end
		return out
	end
	return v
end

return {
	{
		name = 'decode',
		run = function(h)
			h.world()
			local t = h.load('return { root = "C:\\\\R" }').require('Transfer')
			local list = os.getenv('ZS_LR_DECODE_FILES') or ''
			for path in list:gmatch('[^\n]+') do
				local f = assert(io.open(path, 'rb'))
				local text = f:read('*a')
				f:close()
				local ok, value = pcall(t.decode, text)
				h.check(ok, 'decodes: ' .. path .. ': ' .. tostring(value))
				io.write(h.json.encode({ file = path, value = thousandths(value) }), '\n')
			end
		end,
	},
}
