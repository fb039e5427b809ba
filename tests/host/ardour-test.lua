-- Runs in ardour7-lua or ardour8-lua, Ardour's headless session tool, from ardour-test.sh:
--   ardour8-lua ardour-test.lua SESSION_DIRECTORY PLAIN_PEAK DRIVEN_PEAK ID=VALUE...
-- (peaks as amplitudes, as the tool would take a negative number for an option)
-- The dummy audio backend feeds a constant 0.5 into a stereo track that holds the
-- plug-in. The track's meter must read the levels the renderer gives for that input,
-- at the defaults and with the parameters set through Ardour's controls, and a saved
-- session must come back sounding the same.

local session_dir, plain_peak, driven_peak = arg[1], tonumber (arg[2]), tonumber (arg[3])
assert (session_dir and plain_peak and driven_peak and arg[4],
        "usage: ardour-test.lua SESSION_DIRECTORY PLAIN_PEAK DRIVEN_PEAK ID=VALUE...")
local plain_db, driven_db = 20 * math.log (plain_peak, 10), 20 * math.log (driven_peak, 10)
local driven = {}
for i = 4, #arg do
    local id, value = arg[i]:match ("^(%w+)=(.+)$")
    driven[id] = assert (tonumber (value), "not a setting: " .. arg[i])
end

local uri = "urn:korvanell:korvanell"
local failures = 0

local function check (ok, what)
    print ((ok and "ok: " or "FAILED: ") .. what)
    if not ok then failures = failures + 1 end
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("DC -6dBFS (+.5)")
backend:set_sample_rate (48000)
backend:set_buffer_size (256)
assert (AudioEngine:start (false) == 0, "the dummy audio backend did not start")

-- The plug-in's parameters are LV2 properties, which Ardour shows as property controls.
local function controls (processor)
    local result = {}
    local automatable = processor:to_automatable ()
    for parameter in automatable:all_automatable_params ():iter () do
        local control = automatable:automation_control (parameter, false)
        local id = control:name ():match ("^property%-" .. uri:gsub ("%p", "%%%0") .. ":(.+)$")
        if id then result[id] = control end
    end
    return result
end

-- The peak on the track's first output channel after the plug-in, once settled.
local function level (track)
    ARDOUR.LuaAPI.usleep (300000)
    track:peak_meter ():reset_max ()
    ARDOUR.LuaAPI.usleep (300000)
    return track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterMaxPeak)
end

local function check_level (track, want, what)
    local got = level (track)
    check (math.abs (got - want) < 0.01, string.format ("%s: %.4f dB, the renderer gives %.4f dB", what, got, want))
end

local session = create_session (session_dir, "korvanell", 48000)
assert (session, "Ardour could not create a session")
local track = session:new_audio_track (2, 2, nil, 1, "Korvanell", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
track:set_meter_point (ARDOUR.MeterPoint.MeterPostFader)

local processor = ARDOUR.LuaAPI.new_plugin (session, uri, ARDOUR.PluginType.LV2, "")
assert (not processor:isnil (), "Ardour could not load the plug-in")
assert (track:add_processor_by_index (processor, 0, nil, true) == 0, "Ardour could not insert the plug-in")

check (processor:to_plugininsert ():plugin (0):name () == "Korvanell", "the plug-in is called Korvanell")
check (processor:signal_latency () == 5, "it reports 5 samples of latency: " .. processor:signal_latency ())

local expected = { drive = { "Drive", 0, 100 }, inputGain = { "Input Gain", -30, 30 }, outputGain = { "Output Gain", -30, 30 } }
local found = controls (processor)
for id, e in pairs (expected) do
    local c = found[id]
    check (c ~= nil and c:desc ().label == e[1] and c:desc ().lower == e[2] and c:desc ().upper == e[3] and c:get_value () == 0,
           string.format ("%s is shown as \"%s\", %g to %g, at 0", id, e[1], e[2], e[3]))
end

check_level (track, plain_db, "at the defaults")
for id, value in pairs (driven) do
    assert (found[id], "no parameter " .. id):set_value (value, PBD.GroupControlDisposition.NoGroup)
end
check_level (track, driven_db, "driven")

session:save_state ("", false, false, false, false, false)
close_session ()

session = load_session (session_dir, "korvanell")
assert (session, "Ardour could not load the saved session")
track = session:route_by_name ("Korvanell")
assert (not track:nth_plugin (0):isnil (), "the reloaded session lost the plug-in")
-- Only the sound tells: Ardour keeps no values for a plug-in's properties in the
-- session, and its controls read 0 after the reload while the plug-in plays as saved.
check_level (track, driven_db, "driven, after reloading")

close_session ()
AudioEngine:stop (false)
if failures > 0 then
    os.exit (1)
end
print ("1 passed, 0 failed")
