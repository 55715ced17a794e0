-- The harness's JSON writer: keys sorted, strings escaped as jq writes them,
-- whole numbers without a fraction, so its output compares with jq -S -c.
local json = {}

local function str(s)
	return '"' .. s:gsub('[%z\1-\31"\\\127]', function(c)
		local named = { ['"'] = '\\"', ['\\'] = '\\\\', ['\n'] = '\\n', ['\t'] = '\\t', ['\r'] = '\\r',
			['\b'] = '\\b', ['\f'] = '\\f' }
		return named[c] or string.format('\\u%04x', c:byte())
	end) .. '"'
end

local function num(n)
	if n == math.floor(n) and math.abs(n) < 2 ^ 53 then
		return string.format('%d', n)
	end
	return string.format('%.17g', n)
end

function json.encode(v)
	local t = type(v)
	if t == 'nil' then
		return 'null'
	elseif t == 'boolean' then
		return tostring(v)
	elseif t == 'number' then
		return num(v)
	elseif t == 'string' then
		return str(v)
	elseif t == 'table' then
		local n = 0
		for _ in pairs(v) do
			n = n + 1
		end
		if n > 0 and n == #v then
			local out = {}
			for i = 1, #v do
				out[i] = json.encode(v[i])
			end
			return '[' .. table.concat(out, ',') .. ']'
		end
		local keys = {}
		for k in pairs(v) do
			keys[#keys + 1] = tostring(k)
		end
		table.sort(keys)
		local out = {}
		for _, k in ipairs(keys) do
			local value = v[k]
			if value == nil then
				value = v[tonumber(k)]
			end
			out[#out + 1] = str(k) .. ':' .. json.encode(value)
		end
		return '{' .. table.concat(out, ',') .. '}'
	end
	return str('<' .. t .. '>')
end

return json
