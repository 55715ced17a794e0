-- Info.lua as Lightroom reads it: a chunk returning the manifest table.
return {
	{
		name = 'manifest',
		run = function(h)
			local f = assert(io.open(h.pluginDir .. '/Info.lua', 'rb'))
			local chunk = assert(loadstring(f:read('*a'), '@Info.lua'))
			f:close()
			setfenv(chunk, {})
			local info = chunk()
			h.eq(info.LrSdkVersion, 6.0, 'LrSdkVersion')
			h.eq(info.LrSdkMinimumVersion, 6.0, 'LrSdkMinimumVersion')
			h.eq(info.LrPluginName, 'Zelnor Select', 'LrPluginName')
			h.eq(info.LrToolkitIdentifier, 'example.zelnor.select.lightroom', 'LrToolkitIdentifier')
			h.same(info.VERSION, { major = 1, minor = 3, revision = 0, build = 11 }, 'VERSION')
			h.eq(info.LrForceInitPlugin, true, 'LrForceInitPlugin')
			h.eq(info.LrInitPlugin, 'Init.lua', 'LrInitPlugin')
			h.eq(info.LrShutdownPlugin, 'Shutdown.lua', 'LrShutdownPlugin')
			h.eq(info.URLHandler, 'Import.lua', 'URLHandler')
			h.same(info.LrExportServiceProvider, { title = 'Share with Client…', file = 'Share.lua' }, 'export service')
			for _, script in ipairs({ 'Init.lua', 'Shutdown.lua', 'Import.lua', 'Share.lua' }) do
				local s = io.open(h.pluginDir .. '/' .. script, 'rb')
				h.check(s ~= nil, script .. ' is in the plug-in')
				if s then
					s:close()
				end
			end
		end,
	},
}
