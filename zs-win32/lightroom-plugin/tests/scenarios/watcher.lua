-- The watcher (Init.lua) and the shutdown hook, with the import replaced by
-- a recorder of the ids it is handed.
local root = 'C:\\Users\\ana\\AppData\\Local\\ZelnorSelect\\Lightroom'
local pending = root .. '\\Transfers\\Pending.json'
local id36 = '0f8fad5b-d9cb-469f-a165-70867728950e'

local function start(h, options)
	local w = h.world(options)
	w.openCatalog('C:\\Users\\ana\\Pictures\\Lightroom\\Catalog.lrcat')
	local p = h.load('return { root = "' .. root:gsub('\\', '\\\\') .. '", pluginVersion = 11 }')
	h.enqueued = {}
	p.loaded.Import = {
		enqueue = function(id)
			h.enqueued[#h.enqueued + 1] = { id = id, t = w.now }
		end,
	}
	p.run('Init')
	return w, p
end

local function trigger(w, nonce, id)
	w.fs.write(pending, string.format('{"nonce":%s,"requestId":"%s"}', nonce, id or id36))
end

return {
	{
		name = 'trigger taken once',
		run = function(h)
			local w = start(h)
			w.run(2)
			trigger(w, 1735372800123)
			local at = w.now
			w.run(0.75)
			h.eq(#h.enqueued, 1, 'one enqueue within 0.75 s')
			h.eq(h.enqueued[1] and h.enqueued[1].id, id36, 'the request id')
			h.eq(w.fs.exists(pending), false, 'the trigger is deleted')
			h.check(h.enqueued[1] and h.enqueued[1].t - at <= 0.75, 'latency')
			trigger(w, 1735372800123)
			w.run(2)
			h.eq(#h.enqueued, 1, 'the same nonce is not enqueued again')
			h.eq(w.fs.exists(pending), false, 'the repeated trigger is still taken')
			trigger(w, 1735372800999)
			w.run(1)
			h.eq(#h.enqueued, 2, 'a new nonce is enqueued again')
			w.fs.write(pending, '{"requestId":"' .. id36 .. '"}')
			w.run(1)
			h.eq(#h.enqueued, 3, 'without a nonce the id is the nonce')
		end,
	},
	{
		name = 'a failed poll is dropped',
		run = function(h)
			local w = start(h)
			local failing = true
			h.plugin.loaded.Import.enqueue = function(id)
				if failing then
					failing = false
					error('import failed')
				end
				h.enqueued[#h.enqueued + 1] = { id = id, t = w.now }
			end
			w.run(2)
			trigger(w, 1)
			w.run(1)
			h.eq(#h.enqueued, 0, 'the failing poll enqueued nothing')
			trigger(w, 2)
			w.run(1)
			h.eq(#h.enqueued, 1, 'the next poll follows')
		end,
	},
	{
		name = 'invalid triggers stay',
		run = function(h)
			local w = start(h)
			w.run(2)
			for _, id in ipairs({ id36:sub(2), id36 .. 'a' }) do
				trigger(w, 5, id)
				w.run(3)
				h.eq(#h.enqueued, 0, #id .. ' characters are not taken')
				h.eq(w.fs.exists(pending), 'file', #id .. ' characters: the file stays')
			end
			w.fs.write(pending, 'not json')
			w.run(1)
			h.eq(w.fs.exists(pending), 'file', 'unreadable trigger stays')
		end,
	},
	{
		name = 'announcement and reload',
		run = function(h)
			local w, p = start(h)
			w.run(0.1)
			local text = w.fs.read(root .. '\\Plugin.json')
			h.check(text ~= nil and not text:gsub('"[^"]*"', ''):find('%s'), 'Plugin.json is compact')
			local t = p.require('Transfer')
			local doc = text and t.decode(text) or {}
			h.eq(doc.version, 1, 'version')
			h.eq(doc.pluginVersion, 11, 'pluginVersion')
			h.eq(doc.pluginPath, w.pluginPath, 'pluginPath')
			h.eq(doc.startedAt, w.dateBase, 'startedAt')
			p.run('Init')
			h.eq(p.env.ZelnorSelectWatcherState.gen, 2, 'a reload is generation 2')
			w.run(3)
			local polls = {}
			for _, c in ipairs(w.calls) do
				if c.call == 'LrFileUtils.exists' and c.args[1] == pending and c.t > 1 then
					polls[#polls + 1] = c.t
				end
			end
			local twice = 0
			for i = 2, #polls do
				if math.abs(polls[i] - polls[i - 1]) < 0.7 then
					twice = twice + 1
				end
			end
			h.check(#polls >= 3, 'the watcher polls')
			h.eq(twice, 0, 'one watcher polls after the reload')
			p.run('Shutdown')
			h.eq(p.env.ZelnorSelectWatcherState.shutdown, true, 'shutdown is set')
			h.eq(w.fs.exists(root .. '\\Plugin.json'), false, 'Plugin.json is withdrawn')
			local n = #w.calls
			w.run(5)
			local after = 0
			for i = n + 1, #w.calls do
				if w.calls[i].call == 'LrFileUtils.exists' and w.calls[i].args[1] == pending then
					after = after + 1
				end
			end
			h.eq(after, 0, 'no poll after shutdown')
		end,
	},
	{
		name = 'catalog not ready',
		run = function(h)
			local w = h.world()
			local p = h.load('return { root = "' .. root:gsub('\\', '\\\\') .. '" }')
			h.enqueued = {}
			p.loaded.Import = { enqueue = function(id) h.enqueued[#h.enqueued + 1] = { id = id, t = w.now } end }
			w.module = ''
			trigger(w, 1)
			p.run('Init')
			w.run(10)
			h.eq(#h.enqueued, 0, 'no poll before the catalog is ready')
			w.openCatalog('C:\\c.lrcat')
			w.run(1)
			h.eq(#h.enqueued, 0, 'still no poll without a module')
			w.module = 'library'
			local ready = w.now
			w.run(5)
			h.eq(#h.enqueued, 1, 'polled once ready')
			local off = h.enqueued[1] and h.enqueued[1].t - ready or -1
			h.check(off >= 1.5 and off <= 2.0 + 1e-9, 'the first poll is 1.5 s after the catalog is ready: ' .. off)
		end,
	},
}
