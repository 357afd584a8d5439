module example.org/kvplugin

go 1.19
