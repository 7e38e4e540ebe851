# The product's code, one static library per build layer (cmake/layers.txt).
#
# JUCE's modules are compiled once, into the plug-in's shared-code target
# MARLUME; marlume_juce hands their include paths, definitions and objects to
# every layer. A layer library links the layers it may use and nothing else,
# so a wrong arrow fails to link; cmake/CheckLayers.cmake, run as a test,
# refuses it at the #include already.

add_library(marlume_juce INTERFACE)
target_include_directories(marlume_juce INTERFACE ${MARLUME_JUCE_INCLUDES})
target_compile_definitions(marlume_juce INTERFACE ${MARLUME_JUCE_DEFINES})
# Objects only: MARLUME's own usage requirements carry the synthesiser
# edition's JucePlugin_* macros, which no shared layer may see.
target_link_libraries(marlume_juce INTERFACE $<LINK_ONLY:MARLUME>)

set(MARLUME_LAYERS_FILE "${CMAKE_SOURCE_DIR}/cmake/layers.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MARLUME_LAYERS_FILE}")

file(STRINGS "${MARLUME_LAYERS_FILE}" marlume_layer_lines REGEX "^[a-z]")
set(MARLUME_LAYERS)
set(MARLUME_PRODUCT_SOURCES)
set(marlume_layer_folders)
foreach(line IN LISTS marlume_layer_lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields name folder)
    list(APPEND MARLUME_LAYERS ${name})
    list(APPEND marlume_layer_folders ${folder})
    set(MARLUME_LAYER_${name}_FOLDER "${folder}")
    set(MARLUME_LAYER_${name}_USES ${fields})
endforeach()

# The effect edition links the layers as archives and the linker takes whole
# members, so a batch must never join a source the edition's module reaches
# with one that reaches the synthesiser's voices, wavetable bank or
# arpeggiator engines (marlume_fx_link_check reads the module for them). The
# sources on that seam compile alone: those of the synthesiser's own areas
# that the edition reaches (the processor keeps the user's wavetables in its
# state, compiled from their authoring documents, whatever the edition), and
# those of the shared layers that reach the synthesiser (the synthesiser
# edition's description of its engine). A new reach across the seam shows as a
# failing link check, and its source joins this list.
set(MARLUME_EDITION_SEAM_SOURCES
    wavetable/UserWavetable.cpp
    wavetable/authoring/UserBank.cpp
    wavetable/authoring/Document.cpp
    wavetable/authoring/DocumentRules.cpp
    wavetable/authoring/FrameEditing.cpp
    wavetable/SpectrumRenderer.cpp
    plugin/SynthEditionDescription.cpp)
list(TRANSFORM MARLUME_EDITION_SEAM_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")
marlume_unity_exclude(${MARLUME_EDITION_SEAM_SOURCES})

foreach(name IN LISTS MARLUME_LAYERS)
    set(folder "${MARLUME_LAYER_${name}_FOLDER}")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/${folder}/*.cpp"
        "${CMAKE_SOURCE_DIR}/${folder}/*.h")
    # Deeper folders that are layers of their own belong to those layers.
    foreach(other IN LISTS marlume_layer_folders)
        string(FIND "${other}" "${folder}/" prefix)
        if(prefix EQUAL 0)
            list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${other}/")
        endif()
    endforeach()

    list(APPEND MARLUME_PRODUCT_SOURCES ${sources})
    set(MARLUME_LAYER_${name}_SOURCES ${sources})
    set(target marlume_${name})
    set(cpp_sources ${sources})
    list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
    if(cpp_sources)
        # An edition's shell joins processor and editor (createEditor, the
        # host's factory): its objects go whole into whatever links it, never
        # picked from an archive after the processor that needs them.
        if(name MATCHES "_edition$")
            add_library(${target} OBJECT ${sources})
        else()
            add_library(${target} STATIC ${sources})
        endif()
        set(scope PUBLIC)
        target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
        set_target_properties(${target} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN TRUE)
        marlume_unity_build_layers(${target})
    else()
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${target} ${scope} marlume_juce)
    foreach(used IN LISTS MARLUME_LAYER_${name}_USES)
        target_link_libraries(${target} ${scope} marlume_${used})
    endforeach()
endforeach()

# The resource layer carries the embedded fonts and images and the pack's
# identity (key, digest, product), which cmake/MarlumeResources.cmake adds
# once the pack is known.
target_link_libraries(marlume_resources PUBLIC OpenSSL::Crypto)


# Precompiled JUCE for the layers that parse its plug-in and GUI modules in
# nearly every source (see MARLUME_PCH): the processor's and the editor's
# layers. Their flags are the same, so the first one builds the header and the
# others reuse it. A layer with flags of its own (dsp_synth) parses JUCE as
# it is.
set(MARLUME_GUI_PCH_LAYERS
    parameters plugin authoring look ui_modulation controls sections fx_ui ui_presets
    ui_wavetable_authoring ui_synth shell ui synth_edition fx_edition)
if(MARLUME_PCH)
    set(marlume_layer_pch_owner "")
    foreach(layer IN LISTS MARLUME_GUI_PCH_LAYERS)
        if(NOT TARGET marlume_${layer} OR NOT MARLUME_LAYER_${layer}_SOURCES MATCHES "\\.cpp")
            continue()
        endif()
        # A header that does not fit the flags is reported, not silently parsed.
        target_compile_options(marlume_${layer} PRIVATE -Winvalid-pch)
        if(marlume_layer_pch_owner)
            target_precompile_headers(marlume_${layer} REUSE_FROM ${marlume_layer_pch_owner})
        else()
            target_precompile_headers(marlume_${layer} PRIVATE <juce_audio_processors/juce_audio_processors.h>)
            set(marlume_layer_pch_owner marlume_${layer})
        endif()
    endforeach()
endif()

# The voice layers' inner loops call sqrt, floor and friends per sample. Math
# functions need not set errno there, so the compiler may inline them: the
# results are the same values (no fast-math, contractions stay off), and the
# finiteness checks keep their meaning.
foreach(layer IN ITEMS wavetable synth dsp_synth)
    target_compile_options(marlume_${layer} PRIVATE -fno-math-errno)
endforeach()
