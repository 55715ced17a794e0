-- lua5.1 tests/run.lua SCENARIO [CASE] [--no-calls]
-- Runs the cases of tests/scenarios/SCENARIO.lua against the mock SDK and
-- prints JSON lines: each result snapshot the plug-in wrote, each SDK call
-- (its text arguments cut at 200 bytes; not with --no-calls), each task
-- failure and unsupported SDK call, and one {"case":…,"ok":…} line per case.
-- Exit status 1 when a case failed.
local here = arg[0]:match('^(.*)/[^/]*$') or '.'
package.path = here .. '/?.lua;' .. here .. '/sdk/?.lua;' .. package.path

local sdk = require 'sdk'
local json = require 'json'

local scenario = arg[1]
local only
local withCalls = true
for i = 2, #arg do
	if arg[i] == '--no-calls' then
		withCalls = false
	else
		only = arg[i]
	end
end
if not scenario then
	io.stderr:write('usage: lua5.1 tests/run.lua SCENARIO [CASE] [--no-calls]\n')
	os.exit(2)
end

local pluginDir = os.getenv('ZS_LR_PLUGIN_DIR') or (here .. '/..')
local cases = dofile(here .. '/scenarios/' .. scenario .. '.lua')

local function emit(value)
	io.write(json.encode(value), '\n')
end

local failed = 0
for _, case in ipairs(cases) do
	if not only or only == case.name then
		local failures = {}
		local h = { sdk = sdk, json = json, pluginDir = pluginDir }
		function h.check(ok, what)
			if not ok then
				failures[#failures + 1] = what
			end
			return ok
		end
		function h.eq(got, want, what)
			if got ~= want then
				failures[#failures + 1] = what .. ': got ' .. json.encode(got) .. ', want ' .. json.encode(want)
				return false
			end
			return true
		end
		function h.same(got, want, what)
			return h.eq(json.encode(got), json.encode(want), what)
		end
		function h.world(options)
			h.w = sdk.world(options)
			return h.w
		end
		function h.load(config, patch)
			h.plugin = sdk.plugin(h.w, pluginDir, config, patch)
			return h.plugin
		end
		local ok, err = pcall(case.run, h)
		if not ok then
			failures[#failures + 1] = 'error: ' .. tostring(err)
		end
		if h.w then
			for _, e in ipairs(h.w.events) do
				if e.taskError and not case.taskErrorsExpected then
					failures[#failures + 1] = 'task failed: ' .. e.taskError
				end
				e.case = case.name
				if e.data and #e.data > 600 then
					e.data = e.data:sub(1, 600) .. '…'
				end
				emit(e)
			end
			if withCalls then
				for _, c in ipairs(h.w.calls) do
					local args = {}
					for i = 1, c.args.n do
						local a = c.args[i]
						if type(a) == 'string' then
							args[i] = #a > 200 and a:sub(1, 200) .. '…' or a
						elseif type(a) == 'number' or type(a) == 'boolean' then
							args[i] = a
						else
							args[i] = type(a)
						end
					end
					emit({ case = case.name, t = c.t, call = c.call, args = args })
				end
			end
			if not case.violationsExpected then
				for _, v in ipairs(h.w.violations) do
					failures[#failures + 1] = 'unsupported SDK call: ' .. v
					emit({ case = case.name, violation = v })
				end
			end
		end
		emit({ case = case.name, ok = #failures == 0, failures = failures })
		if #failures > 0 then
			failed = failed + 1
		end
	end
end
os.exit(failed == 0 and 0 or 1)
