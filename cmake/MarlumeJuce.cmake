# The synthesiser edition's plug-in target.
#
# juce_add_plugin makes a static "shared code" target named MARLUME; JUCE's
# modules are compiled into it once and nothing else goes in. The product's
# own code is one library per build layer (cmake/MarlumeLayers.cmake), which
# the plug-in module, the tools and the tests link. VST3 hosting is compiled
# in as well so that the host-level tests can load the built bundle without
# compiling JUCE a second time.

juce_add_plugin(MARLUME
    PRODUCT_NAME "MARLUME"
    COMPANY_NAME "brasswillow"
    VERSION "1.0.0"
    BUNDLE_ID "com.brasswillow.marlume"
    PLUGIN_MANUFACTURER_CODE Bwlw
    PLUGIN_CODE Mrl1
    FORMATS VST3
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Synth
    COPY_PLUGIN_AFTER_BUILD FALSE)

set(MARLUME_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_VST3_CAN_REPLACE_VST2=0)

target_compile_definitions(MARLUME PUBLIC ${MARLUME_JUCE_DEFINITIONS})

target_link_libraries(MARLUME
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::MARLUME_SYSTEM_CODECS
        OpenSSL::Crypto
        Threads::Threads)

# Include directories and definitions that every consumer of JUCE's compiled
# modules must see (module availability flags, the settings above). The
# product's layers are shared by both editions, so they see none of the
# edition's identity: the JucePlugin_* macros stay with each plug-in target.
set(MARLUME_JUCE_INCLUDES $<TARGET_PROPERTY:MARLUME,INCLUDE_DIRECTORIES>)
set(MARLUME_JUCE_DEFINES
    "$<FILTER:$<TARGET_PROPERTY:MARLUME,COMPILE_DEFINITIONS>,EXCLUDE,^(JucePlugin_|JUCE_SHARED_CODE|JUCE_STANDALONE_APPLICATION)>")

set(MARLUME_VST3_BUNDLE "${CMAKE_BINARY_DIR}/MARLUME_artefacts/$<CONFIG>/VST3/MARLUME.vst3")
