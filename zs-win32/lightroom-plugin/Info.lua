return {
	LrSdkVersion = 6.0,
	LrSdkMinimumVersion = 6.0,
	LrPluginName = "Zelnor Select",
	LrToolkitIdentifier = "example.zelnor.select.lightroom",
	VERSION = { major = 1, minor = 3, revision = 0, build = 11 },
	LrForceInitPlugin = true,
	LrInitPlugin = "Init.lua",
	LrShutdownPlugin = "Shutdown.lua",
	URLHandler = "Import.lua",
	LrExportServiceProvider = {
		title = "Share with Client…",
		file = "Share.lua",
	},
}
