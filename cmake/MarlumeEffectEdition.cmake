# The effect edition's plug-in target, "MARLUME FX".
#
# The edition shares every layer with the synthesiser edition and reuses the
# JUCE modules compiled into MARLUME: its own shared-code target MARLUME_FX
# holds only what carries the edition's identity (JUCE's plug-in client
# utilities, compiled with the FX's JucePlugin_* macros), and its module links
# the VST3 wrapper, that target, the effect edition's shell and the layers
# below it. The linker takes from the layer archives only what the shell
# reaches, so the synthesiser's voices, oscillators, filters, wavetable bank
# and arpeggiator engines stay out (marlume_fx_link_check proves it).
#
# The FX bundle carries its own resource pack (product "FX", its own key file
# and digest) and a copy of the preset repair tool.

juce_add_plugin(MARLUME_FX
    PRODUCT_NAME "MARLUME FX"
    COMPANY_NAME "brasswillow"
    VERSION "1.0.0"
    BUNDLE_ID "com.brasswillow.marlume.fx"
    PLUGIN_MANUFACTURER_CODE Bwlw
    PLUGIN_CODE MrFx
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    COPY_PLUGIN_AFTER_BUILD FALSE)

# JUCE's headers and module flags as MARLUME has them, without MARLUME's own
# identity; the modules' objects come from MARLUME through the layers.
target_include_directories(MARLUME_FX PRIVATE ${MARLUME_JUCE_INCLUDES})
target_compile_definitions(MARLUME_FX PUBLIC
    "$<FILTER:$<TARGET_PROPERTY:MARLUME,COMPILE_DEFINITIONS>,EXCLUDE,^(JucePlugin_|JUCE_SHARED_CODE|JUCE_STANDALONE_APPLICATION)>")
target_link_libraries(MARLUME_FX PUBLIC juce::juce_recommended_config_flags)

target_link_libraries(MARLUME_FX_VST3 PRIVATE marlume_fx_edition)
# The edition's brand images: linked by the effect edition's shell only.
target_link_libraries(marlume_fx_edition PUBLIC MarlumeFxBrandArtwork)

set(MARLUME_FX_VST3_BUNDLE "${CMAKE_BINARY_DIR}/MARLUME_FX_artefacts/$<CONFIG>/VST3/MARLUME FX.vst3")

# --- The FX pack -------------------------------------------------------------------

set(MARLUME_FX_PACK_KEY_FILE "${marlume_key_home}/marlume-build/marlume-fx.key" CACHE FILEPATH
    "File of 64 hexadecimal digits holding the effect edition's pack key; created when missing")
set(MARLUME_FX_PACK_PRODUCT "FX")

if(NOT EXISTS "${MARLUME_FX_PACK_KEY_FILE}")
    file(READ /dev/urandom marlume_new_key LIMIT 32 HEX)
    string(LENGTH "${marlume_new_key}" marlume_new_key_length)
    if(NOT marlume_new_key_length EQUAL 64)
        message(FATAL_ERROR "Could not draw a pack key from /dev/urandom")
    endif()
    get_filename_component(marlume_key_dir "${MARLUME_FX_PACK_KEY_FILE}" DIRECTORY)
    file(MAKE_DIRECTORY "${marlume_key_dir}")
    file(WRITE "${MARLUME_FX_PACK_KEY_FILE}" "${marlume_new_key}\n")
    file(CHMOD "${MARLUME_FX_PACK_KEY_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)
    unset(marlume_new_key)
    message(STATUS "Created a new pack key file for the effect edition")
endif()

get_filename_component(marlume_fx_key_real "${MARLUME_FX_PACK_KEY_FILE}" REALPATH)
get_filename_component(marlume_synth_key_real "${MARLUME_PACK_KEY_FILE}" REALPATH)
if(marlume_fx_key_real STREQUAL marlume_synth_key_real)
    message(FATAL_ERROR "MARLUME_FX_PACK_KEY_FILE must differ from MARLUME_PACK_KEY_FILE: each edition seals its pack with its own key")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MARLUME_FX_PACK_KEY_FILE}")
file(READ "${MARLUME_FX_PACK_KEY_FILE}" marlume_key_text)
string(STRIP "${marlume_key_text}" marlume_key_text)
string(TOLOWER "${marlume_key_text}" marlume_key_text)
string(LENGTH "${marlume_key_text}" marlume_key_length)
if(NOT marlume_key_text MATCHES "^[0-9a-f]+$" OR NOT marlume_key_length EQUAL 64)
    message(FATAL_ERROR "MARLUME_FX_PACK_KEY_FILE must hold 64 hexadecimal digits")
endif()

set(MARLUME_FX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/fx")
file(MAKE_DIRECTORY "${MARLUME_FX_GENERATED_DIR}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " MARLUME_PACK_KEY_BYTES "${marlume_key_text}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/templates/MarlumePackKey.h.in"
    "${MARLUME_FX_GENERATED_DIR}/MarlumePackKey.h" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
unset(marlume_key_text)
unset(MARLUME_PACK_KEY_BYTES)

# Content: the manifest that names the edition, and the factory packs under
# "Packs/", written by the factory-preset generator (its effect set; the file
# list it must write is FxFactoryPresetFiles.cmake, checked like the
# synthesiser's list).
set(marlume_fx_content "${CMAKE_BINARY_DIR}/fx-pack-content")
file(MAKE_DIRECTORY "${marlume_fx_content}")
file(WRITE "${marlume_fx_content}/manifest.json.in" "{\n  \"product\": \"MARLUME FX\",\n  \"version\": \"@PROJECT_VERSION@\"\n}\n")
configure_file("${marlume_fx_content}/manifest.json.in" "${marlume_fx_content}/manifest.json" @ONLY)
set(marlume_fx_manifest_text "manifest.json\t${marlume_fx_content}/manifest.json")

set(MARLUME_FX_FACTORY_PRESETS_DIR "${marlume_fx_content}/Packs")
set(marlume_fx_factory_preset_list "${CMAKE_SOURCE_DIR}/tools/factory-preset-generator/FxFactoryPresetFiles.cmake")
include("${marlume_fx_factory_preset_list}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${marlume_fx_factory_preset_list}")
set(marlume_fx_factory_preset_outputs)
foreach(entry IN LISTS MARLUME_FX_FACTORY_PRESET_FILES)
    list(APPEND marlume_fx_factory_preset_outputs "${MARLUME_FX_FACTORY_PRESETS_DIR}/${entry}")
    string(APPEND marlume_fx_manifest_text "\nPacks/${entry}\t${MARLUME_FX_FACTORY_PRESETS_DIR}/${entry}")
endforeach()
set(marlume_fx_factory_preset_stamp "${CMAKE_BINARY_DIR}/fx-pack/factory-presets.stamp")
add_custom_command(
    OUTPUT "${marlume_fx_factory_preset_stamp}"
    BYPRODUCTS ${marlume_fx_factory_preset_outputs}
    COMMAND marlume_factory_preset_generator --edition effect --output "${MARLUME_FX_FACTORY_PRESETS_DIR}"
        --expect "${marlume_fx_factory_preset_list}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${marlume_fx_factory_preset_stamp}"
    DEPENDS marlume_factory_preset_generator "${marlume_fx_factory_preset_list}"
    COMMENT "Writing the effect edition's factory packs"
    VERBATIM)
# The pack depends on the generated files through this target, so that the
# generator runs once, not once per target that builds the pack.
add_custom_target(marlume_fx_factory_presets DEPENDS "${marlume_fx_factory_preset_stamp}")
set(marlume_fx_manifest "${CMAKE_BINARY_DIR}/fx-pack/manifest.txt")
file(GENERATE OUTPUT "${marlume_fx_manifest}" CONTENT "${marlume_fx_manifest_text}\n")

set(MARLUME_FX_PACK_FILE "${CMAKE_BINARY_DIR}/fx-pack/Marlume.assets")
set(marlume_fx_written_digest "${CMAKE_BINARY_DIR}/fx-pack/MarlumePackDigest.h")
set(marlume_fx_digest_header "${MARLUME_FX_GENERATED_DIR}/MarlumePackDigest.h")
add_custom_command(
    OUTPUT "${MARLUME_FX_PACK_FILE}" "${marlume_fx_written_digest}"
    COMMAND marlume_pack_writer
        --key-file "${MARLUME_FX_PACK_KEY_FILE}"
        --product "${MARLUME_FX_PACK_PRODUCT}"
        --manifest "${marlume_fx_manifest}"
        --output "${MARLUME_FX_PACK_FILE}"
        --digest-header "${marlume_fx_written_digest}"
    DEPENDS marlume_pack_writer "${marlume_fx_manifest}" "${MARLUME_FX_PACK_KEY_FILE}"
        "${marlume_fx_content}/manifest.json" marlume_fx_factory_presets ${marlume_fx_factory_preset_outputs}
    COMMENT "Writing the effect edition's pack"
    VERBATIM)
add_custom_command(
    OUTPUT "${marlume_fx_digest_header}"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${marlume_fx_written_digest}" "${marlume_fx_digest_header}"
    DEPENDS "${marlume_fx_written_digest}"
    VERBATIM)

set(MARLUME_PACK_PRODUCT_SAVED "${MARLUME_PACK_PRODUCT}")
set(MARLUME_PACK_PRODUCT "${MARLUME_FX_PACK_PRODUCT}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/templates/MarlumePackIdentity.cpp.in"
    "${MARLUME_FX_GENERATED_DIR}/MarlumePackIdentity.cpp" @ONLY)
set(MARLUME_PACK_PRODUCT "${MARLUME_PACK_PRODUCT_SAVED}")

# The FX module's own constants. Being objects of the module, they take the
# place of the synthesiser's, which the resource layer links as an archive
# and which the linker therefore never pulls into this module.
add_library(marlume_fx_pack_identity OBJECT
    "${MARLUME_FX_GENERATED_DIR}/MarlumePackIdentity.cpp"
    "${marlume_fx_digest_header}")
target_include_directories(marlume_fx_pack_identity BEFORE PRIVATE "${MARLUME_FX_GENERATED_DIR}")
target_include_directories(marlume_fx_pack_identity PRIVATE "${CMAKE_SOURCE_DIR}")
set_target_properties(marlume_fx_pack_identity PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    CXX_COMPILER_LAUNCHER "")
target_sources(MARLUME_FX_VST3 PRIVATE $<TARGET_OBJECTS:marlume_fx_pack_identity>)
add_dependencies(MARLUME_FX_VST3 marlume_fx_pack_identity)

add_custom_command(TARGET MARLUME_FX_VST3 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:MARLUME_FX_VST3>/../Resources"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${MARLUME_FX_PACK_FILE}"
        "$<TARGET_FILE_DIR:MARLUME_FX_VST3>/../Resources/Marlume.assets"
    VERBATIM)
add_custom_target(marlume_fx_pack DEPENDS "${MARLUME_FX_PACK_FILE}")
add_dependencies(MARLUME_FX_VST3 marlume_fx_pack)

# The preset repair tool, the same file as in the synthesiser's bundle (the
# digest both plug-ins carry is that file's).
add_custom_command(TARGET MARLUME_FX_VST3 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:MARLUME-Preset-Repair>"
        "$<TARGET_FILE_DIR:MARLUME_FX_VST3>/../Resources/MARLUME-Preset-Repair"
    COMMAND chmod 0755 "$<TARGET_FILE_DIR:MARLUME_FX_VST3>/../Resources/MARLUME-Preset-Repair"
    VERBATIM)
add_dependencies(MARLUME_FX_VST3 MARLUME-Preset-Repair)
