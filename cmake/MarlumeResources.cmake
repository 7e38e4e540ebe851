# Factory content and embedded assets.
#
# The pack: generated content files are listed with marlume_add_pack_entry();
# at the end of configuration one custom command runs marlume_pack_writer over
# them, which writes "Marlume.assets" and a header holding its SHA-256. The
# plug-in module and the tests link a small generated object with the three
# edition constants (key, digest, product text); a post-build step copies the
# pack into the bundle's Contents/Resources.
#
# The key is a build setting, never part of the sources: MARLUME_PACK_KEY_FILE
# names a file of 64 hexadecimal digits, created from /dev/urandom on the
# first configure when it does not exist. Nothing here prints it.
#
# BinaryData: the six fonts and the editor's artwork (film strips and
# backgrounds), drawn by marlume_artwork_generator at build time, which also
# draws the sample pictures that go into the pack. Build-time tools that need JUCE
# take its modules' objects from the plug-in's shared-code target through
# marlume_juce, so JUCE is compiled once for the whole build; they cannot link
# the product's layers, which depend on what they generate.

set(MARLUME_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${MARLUME_GENERATED_DIR}")

# --- Pack key -----------------------------------------------------------------

# The default key file lives in the user's configuration folder, outside the
# checkout and its build folders, so no copy of the tree carries it.
if(DEFINED ENV{XDG_CONFIG_HOME} AND IS_ABSOLUTE "$ENV{XDG_CONFIG_HOME}")
    set(marlume_key_home "$ENV{XDG_CONFIG_HOME}")
else()
    set(marlume_key_home "$ENV{HOME}/.config")
endif()
set(MARLUME_PACK_KEY_FILE "${marlume_key_home}/marlume-build/marlume-synth.key" CACHE FILEPATH
    "File of 64 hexadecimal digits holding the factory-content pack key; created when missing")
set(MARLUME_PACK_PRODUCT "Synth")

if(NOT EXISTS "${MARLUME_PACK_KEY_FILE}")
    file(READ /dev/urandom marlume_new_key LIMIT 32 HEX)
    string(LENGTH "${marlume_new_key}" marlume_new_key_length)
    if(NOT marlume_new_key_length EQUAL 64)
        message(FATAL_ERROR "Could not draw a pack key from /dev/urandom")
    endif()
    get_filename_component(marlume_key_dir "${MARLUME_PACK_KEY_FILE}" DIRECTORY)
    file(MAKE_DIRECTORY "${marlume_key_dir}")
    file(WRITE "${MARLUME_PACK_KEY_FILE}" "${marlume_new_key}\n")
    file(CHMOD "${MARLUME_PACK_KEY_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)
    unset(marlume_new_key)
    message(STATUS "Created a new factory-content pack key file")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MARLUME_PACK_KEY_FILE}")
file(READ "${MARLUME_PACK_KEY_FILE}" marlume_key_text)
string(STRIP "${marlume_key_text}" marlume_key_text)
string(TOLOWER "${marlume_key_text}" marlume_key_text)
if(NOT marlume_key_text MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "MARLUME_PACK_KEY_FILE must hold 64 hexadecimal digits")
endif()
string(LENGTH "${marlume_key_text}" marlume_key_length)
if(NOT marlume_key_length EQUAL 64)
    message(FATAL_ERROR "MARLUME_PACK_KEY_FILE must hold 64 hexadecimal digits")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " MARLUME_PACK_KEY_BYTES "${marlume_key_text}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/templates/MarlumePackKey.h.in"
    "${MARLUME_GENERATED_DIR}/MarlumePackKey.h" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
unset(marlume_key_text)
unset(MARLUME_PACK_KEY_BYTES)

# --- Pack writer and content ----------------------------------------------------

find_package(ZLIB REQUIRED)

# The writer and the pack's cryptography, plain C++: the pack tool, and the
# tests that build packs of their own, link it.
add_library(marlume_pack_writing STATIC
    "${CMAKE_SOURCE_DIR}/tools/resource-pack-writer/ResourcePackWriter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/resource-pack-writer/ResourcePackWriter.h"
    "${CMAKE_SOURCE_DIR}/resources/PackCrypto.cpp"
    "${CMAKE_SOURCE_DIR}/resources/PackCrypto.h")
target_include_directories(marlume_pack_writing PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_options(marlume_pack_writing PRIVATE -Wall -Wextra)
target_link_libraries(marlume_pack_writing PUBLIC OpenSSL::Crypto ZLIB::ZLIB)

add_executable(marlume_pack_writer "${CMAKE_SOURCE_DIR}/tools/resource-pack-writer/Main.cpp")
target_compile_options(marlume_pack_writer PRIVATE -Wall -Wextra)
target_link_libraries(marlume_pack_writer PRIVATE marlume_pack_writing)

set_property(GLOBAL PROPERTY MARLUME_PACK_ENTRIES "")
set_property(GLOBAL PROPERTY MARLUME_PACK_DEPENDS "")

# marlume_add_pack_entry(<path in pack> <file> [DEPENDS <targets or files>...])
# Adds one generated file to the factory-content pack. Call it from anywhere
# during configuration; the pack is assembled after the whole tree is read.
function(marlume_add_pack_entry pack_path source_file)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY MARLUME_PACK_ENTRIES "${pack_path}\t${source_file}")
    set_property(GLOBAL APPEND PROPERTY MARLUME_PACK_DEPENDS "${source_file}" ${ARG_DEPENDS})
endfunction()

configure_file("${CMAKE_SOURCE_DIR}/cmake/templates/PackReadme.txt.in"
    "${CMAKE_BINARY_DIR}/pack-content/README.txt" @ONLY)
marlume_add_pack_entry("README.txt" "${CMAKE_BINARY_DIR}/pack-content/README.txt")

set(MARLUME_PACK_FILE "${CMAKE_BINARY_DIR}/pack/Marlume.assets")
set(MARLUME_PACK_DIGEST_HEADER "${MARLUME_GENERATED_DIR}/MarlumePackDigest.h")

function(marlume_finalise_pack)
    get_property(entries GLOBAL PROPERTY MARLUME_PACK_ENTRIES)
    get_property(depends GLOBAL PROPERTY MARLUME_PACK_DEPENDS)
    list(JOIN entries "\n" manifest_text)
    set(manifest "${CMAKE_BINARY_DIR}/pack/manifest.txt")
    file(GENERATE OUTPUT "${manifest}" CONTENT "${manifest_text}\n")
    set(marlume_written_digest "${CMAKE_BINARY_DIR}/pack/MarlumePackDigest.h")

    add_custom_command(
        OUTPUT "${MARLUME_PACK_FILE}" "${marlume_written_digest}"
        COMMAND marlume_pack_writer
            --key-file "${MARLUME_PACK_KEY_FILE}"
            --product "${MARLUME_PACK_PRODUCT}"
            --manifest "${manifest}"
            --output "${MARLUME_PACK_FILE}"
            --digest-header "${marlume_written_digest}"
        DEPENDS marlume_pack_writer "${manifest}" "${MARLUME_PACK_KEY_FILE}" ${depends}
        COMMENT "Writing the factory-content pack"
        VERBATIM)

    # The digest reaches the compiled constants only when it changes, so a
    # rewritten pack with the same bytes relinks nothing.
    add_custom_command(
        OUTPUT "${MARLUME_PACK_DIGEST_HEADER}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${marlume_written_digest}" "${MARLUME_PACK_DIGEST_HEADER}"
        DEPENDS "${marlume_written_digest}"
        VERBATIM)

    configure_file("${CMAKE_SOURCE_DIR}/cmake/templates/MarlumePackIdentity.cpp.in"
        "${MARLUME_GENERATED_DIR}/MarlumePackIdentity.cpp" @ONLY)

    # Compiled once, into a small archive of its own.
    add_library(marlume_pack_identity STATIC
        "${MARLUME_GENERATED_DIR}/MarlumePackIdentity.cpp"
        "${MARLUME_PACK_DIGEST_HEADER}")
    target_include_directories(marlume_pack_identity PRIVATE "${CMAKE_SOURCE_DIR}" "${MARLUME_GENERATED_DIR}")
    # The key's bytes are in this object: compiled without the compiler
    # launcher, so no cache keeps a copy of it.
    set_target_properties(marlume_pack_identity PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        CXX_COMPILER_LAUNCHER "")

    # The resource layer opens the pack, so it brings the constants: every
    # executable that links it (plug-in, tests, tools, benchmarks) has them.
    # Being an archive, they give way to constants a target defines in its
    # own objects (the effect edition's module). A build-time tool that runs
    # before the pack exists sets MARLUME_STAND_IN_PACK_IDENTITY and brings a
    # stand-in of its own, so it can link the product's layers without
    # waiting for the pack it helps to write.
    # Only what links (executables and modules) takes the archive: the layer
    # libraries themselves never wait for the pack.
    set(links "$<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>>")
    set(stand_in "$<BOOL:$<TARGET_PROPERTY:MARLUME_STAND_IN_PACK_IDENTITY>>")
    target_link_libraries(marlume_resources INTERFACE "$<$<AND:${links},$<NOT:${stand_in}>>:marlume_pack_identity>")
    target_link_libraries(marlume_resources PUBLIC ZLIB::ZLIB)
    add_custom_command(TARGET MARLUME_VST3 POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:MARLUME_VST3>/../Resources"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${MARLUME_PACK_FILE}"
            "$<TARGET_FILE_DIR:MARLUME_VST3>/../Resources/Marlume.assets"
        VERBATIM)

    if(MARLUME_BUILD_TESTS AND MARLUME_SANITIZER_TESTS)
        marlume_add_resource_sanitizer_tests()
    endif()

endfunction()

# The pack parser under AddressSanitizer and UndefinedBehaviorSanitizer: its
# malformed-input table and randomised mutations, built from the few sources
# they need with juce_core alone, not from the whole plug-in.
function(marlume_add_resource_sanitizer_tests)
    find_package(GTest REQUIRED)
    set(sanitize -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)

    # Instrumented code builds at -O1 like every sanitizer target, so this
    # library takes JUCE's module alone, not its recommended flags (their -O3
    # would follow the sanitizer flags into every consumer and win).
    add_library(marlume_asan_juce_core STATIC)
    target_link_libraries(marlume_asan_juce_core
        PRIVATE juce::juce_core
        PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
    target_compile_definitions(marlume_asan_juce_core PUBLIC JUCE_STANDALONE_APPLICATION=1 JUCE_USE_CURL=0)
    target_include_directories(marlume_asan_juce_core INTERFACE
        $<TARGET_PROPERTY:marlume_asan_juce_core,INCLUDE_DIRECTORIES>)
    target_compile_definitions(marlume_asan_juce_core INTERFACE
        $<TARGET_PROPERTY:marlume_asan_juce_core,COMPILE_DEFINITIONS>)
    target_compile_options(marlume_asan_juce_core PUBLIC -O1 ${sanitize})
    target_link_options(marlume_asan_juce_core PUBLIC ${sanitize})

    add_executable(marlume_resources_sanitize_tests
        "${CMAKE_SOURCE_DIR}/common/ParallelJobs.cpp"
        "${CMAKE_SOURCE_DIR}/resources/PackCipher.cpp"
        "${CMAKE_SOURCE_DIR}/resources/PackCrypto.cpp"
        "${CMAKE_SOURCE_DIR}/resources/PackEntryReader.cpp"
        "${CMAKE_SOURCE_DIR}/resources/PackFile.cpp"
        "${CMAKE_SOURCE_DIR}/resources/PackStreamCipher.cpp"
        "${CMAKE_SOURCE_DIR}/resources/PackStreamDigest.cpp"
        "${CMAKE_SOURCE_DIR}/resources/ProtectedResources.cpp"
        "${CMAKE_SOURCE_DIR}/resources/VirtualFolder.cpp"
        "${CMAKE_SOURCE_DIR}/tools/resource-pack-writer/ResourcePackWriter.cpp"
        "${CMAKE_SOURCE_DIR}/tests/resources/ProtectedResourcesTest.cpp")
    target_include_directories(marlume_resources_sanitize_tests PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(marlume_resources_sanitize_tests PRIVATE
        marlume_asan_juce_core OpenSSL::Crypto ZLIB::ZLIB GTest::gtest GTest::gtest_main)
    add_test(NAME marlume_resources_sanitize_tests COMMAND marlume_resources_sanitize_tests --gtest_brief=1)
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL marlume_finalise_pack)

# The artwork generator also renders the sample layer's one-shots (with the
# sample generator's own designs) to draw their pictures.
add_executable(marlume_artwork_generator
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/Main.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/BackgroundPainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/BackgroundPainter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/BandedPngWriter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/BandedPngWriter.h"
    "${CMAKE_SOURCE_DIR}/resources/CompactImage.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/BrandLogoPainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/BrandLogoPainter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/FxCardArtPainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/FxCardArtPainter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/FxCardControlPainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/FxCardControlPainter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/FxTilePainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/FxTilePainter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/IndexedPngWriter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/IndexedPngWriter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/KnobStripPainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/KnobStripPainter.h"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/SamplePicturePainter.cpp"
    "${CMAKE_SOURCE_DIR}/tools/artwork-generator/SamplePicturePainter.h"
    "${CMAKE_SOURCE_DIR}/tools/sample-generator/NuvraArpDesigns.cpp"
    "${CMAKE_SOURCE_DIR}/tools/sample-generator/OneShotSynthesiser.cpp")
target_include_directories(marlume_artwork_generator PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_options(marlume_artwork_generator PRIVATE -Wall -Wextra)
target_link_libraries(marlume_artwork_generator PRIVATE marlume_juce)

# --- BinaryData -------------------------------------------------------------------

set(MARLUME_INTER_FONT_DIR "/usr/share/fonts/opentype/inter" CACHE PATH
    "Folder of Debian's Inter fonts (package fonts-inter)")
set(MARLUME_PLEX_FONT_DIR "/usr/local/share/marlume/fonts/ibm-plex-sans" CACHE PATH
    "Folder of the IBM Plex Sans TrueType files unpacked by scripts/setup.sh")

set(MARLUME_BINARY_DATA_DIR "${CMAKE_BINARY_DIR}/binary-data")
file(MAKE_DIRECTORY "${MARLUME_BINARY_DATA_DIR}")

# Embedded under the names the editor uses. Debian ships Inter as OpenType
# (CFF outlines) only; FreeType and JUCE load it the same way as TrueType.
set(marlume_fonts
    "${MARLUME_INTER_FONT_DIR}/Inter-Regular.otf=Inter-Regular.ttf"
    "${MARLUME_INTER_FONT_DIR}/Inter-Medium.otf=Inter-Medium.ttf"
    "${MARLUME_INTER_FONT_DIR}/Inter-Bold.otf=Inter-Bold.ttf"
    "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-Regular.ttf=IBMPlexSans-Regular.ttf"
    "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-Medium.ttf=IBMPlexSans-Medium.ttf"
    "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-SemiBold.ttf=IBMPlexSans-SemiBold.ttf")

set(marlume_binary_sources)
foreach(pair IN LISTS marlume_fonts)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 font_source)
    list(GET pair 1 font_name)
    if(NOT EXISTS "${font_source}")
        message(FATAL_ERROR "Font ${font_source} is missing; run scripts/setup.sh")
    endif()
    configure_file("${font_source}" "${MARLUME_BINARY_DATA_DIR}/${font_name}" COPYONLY)
    list(APPEND marlume_binary_sources "${MARLUME_BINARY_DATA_DIR}/${font_name}")
endforeach()

# The editor's artwork, in the order the editor's looks list it; the plain
# SYNTH background and the top-section, oscillator-level and output-level
# strips keep their published order among them. The names
# are the symbols the editor uses: juce_add_binary_data turns
# "synth_Top_section_knob_291frames_X2.png" into
# BinaryData::synth_Top_section_knob_291frames_X2_png and a file name without
# an extension, "synth42Knob291FramesPng", into BinaryData::synth42Knob291FramesPng.
set(marlume_artwork_names
    Synth_part_Background.png
    Assets_UI_SYNTH_24x24_knob_291frame.png
    Assets_UI_SYNTH_36x36_knob_291frame.png
    Assets_UI_SYNTH_50x50_knob_291frame.png
    synth_Top_section_knob_291frames_X2.png
    synth42Knob291FramesPng
    osc_level_knob_62frames_X2.png
    Output_Level_knob_73frames_X2.png
    synthWaveKnob291FramesPng
    synthWaveKnob72Png
    nuvraArpKnob40x40Png
    nuvraArpKnob60x60Png
    nuvraArpKnob64x64Png
    fxBrown40KnobPng
    fxBlack40KnobPng
    fxBlack50KnobPng
    fxBrown50KnobPng
    fxWhite40KnobPng
    fxWhite50KnobPng
    Assets_UI_SYNTH_28x82_levelfader_61frame_x2.png
    synthPartBackgroundPng
    nuvraArpBackgroundPng
    fxBackgroundPng
    marlume_macro_enable_6x10_x2.png
    marlume_macro_disable_6x10_x2.png
    fxMicroGrainItemPng
    fxShimmerReverbItemPng
    fxOttItemPng
    fxBbdChorusItemPng
    fxMultimodeFilterItemPng
    fxReverbItemPng
    fxDelayItemPng
    fxPingPongDelayItemPng
    fxFlexibleDistortionItemPng
    fxRotaryItemPng
    fxCassetteItemPng
    fxMicroGrainBackgroundPng
    fxMicroGrainBypassOverlayPng
    fxShimmerBackgroundPng
    fxShimmerBypassOverlayPng
    fxReverbBackgroundPng
    fxReverbBypassOverlayPng
    fxStereoDelayBackgroundPng
    fxStereoDelayBypassOverlayPng
    fxPingPongDelayBackgroundPng
    fxPingPongDelayBypassOverlayPng
    fxDistortionBackgroundPng
    fxDistortionBypassOverlayPng
    fxMultimodeFilterBackgroundPng
    fxMultimodeFilterBypassOverlayPng
    fxOttBackgroundPng
    fxOttBypassOverlayPng
    fxBbdChorusBackgroundPng
    fxBbdChorusBypassOverlayPng
    fxRotaryBackgroundPng
    fxRotaryBypassOverlayPng
    fxCassetteBackgroundPng
    fxCassetteBypassOverlayPng)
# The chorus card's mode buttons and the micro-grain card's style squares.
list(APPEND marlume_artwork_names
    fxBbdChorusModeIOffPng fxBbdChorusModeIOnPng fxBbdChorusModeIIOffPng fxBbdChorusModeIIOnPng
    fxMicroGrainStyleOffPng fxMicroGrainStyleOnPng)
list(TRANSFORM marlume_artwork_names PREPEND "${MARLUME_BINARY_DATA_DIR}/" OUTPUT_VARIABLE marlume_artwork)
# The effect edition's brand images, embedded on their own (MarlumeFxBrandArtwork).
set(marlume_fx_brand_artwork "${MARLUME_BINARY_DATA_DIR}/MARLUME_FX_logo.png" "${MARLUME_BINARY_DATA_DIR}/brasswillow_logo.png")

# The sample pictures go into the pack beside the samples they show.
set(marlume_sample_picture_dir "${CMAKE_BINARY_DIR}/pack-content/NuvraSamples")
set(marlume_sample_pictures)
foreach(n RANGE 1 6)
    list(APPEND marlume_sample_pictures "${marlume_sample_picture_dir}/nuvra_arp_${n}.png")
endforeach()

# juce_add_binary_data insists that its inputs exist while configuring: give
# the artwork empty stand-ins until the generator has run once.
foreach(png IN LISTS marlume_artwork marlume_fx_brand_artwork)
    if(NOT EXISTS "${png}")
        file(TOUCH "${png}")
    endif()
endforeach()

# The generator rewrites only the images whose bytes change; the stamp tells
# make when it last ran. juce_add_binary_data's rule depends only on its list
# of inputs, not on the files listed, so the generator's run touches that list:
# juceaide then runs again and rewrites the sources of the images that changed.
set(marlume_artwork_stamp "${MARLUME_BINARY_DATA_DIR}/artwork.stamp")
add_custom_command(
    OUTPUT "${marlume_artwork_stamp}"
    BYPRODUCTS ${marlume_artwork} ${marlume_fx_brand_artwork} ${marlume_sample_pictures}
    COMMAND marlume_artwork_generator "${MARLUME_BINARY_DATA_DIR}" "${marlume_sample_picture_dir}"
        "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-SemiBold.ttf" "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-Medium.ttf"
    COMMAND "${CMAKE_COMMAND}" -E touch_nocreate
        "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_MarlumeBinaryData/JuceLibraryCode/input_file_list"
        "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_MarlumeFxBrandArtwork/JuceLibraryCode/input_file_list"
    COMMAND "${CMAKE_COMMAND}" -E touch "${marlume_artwork_stamp}"
    DEPENDS marlume_artwork_generator
        "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-SemiBold.ttf" "${MARLUME_PLEX_FONT_DIR}/IBMPlexSans-Medium.ttf"
    COMMENT "Drawing the editor artwork"
    VERBATIM)
add_custom_target(marlume_artwork DEPENDS "${marlume_artwork_stamp}")

foreach(n RANGE 1 6)
    marlume_add_pack_entry("NuvraSamples/nuvra_arp_${n}.png" "${marlume_sample_picture_dir}/nuvra_arp_${n}.png"
        DEPENDS marlume_artwork)
endforeach()

list(APPEND marlume_binary_sources ${marlume_artwork})
juce_add_binary_data(MarlumeBinaryData HEADER_NAME BinaryData.h NAMESPACE BinaryData
    SOURCES ${marlume_binary_sources})
set_target_properties(MarlumeBinaryData PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
add_dependencies(MarlumeBinaryData marlume_artwork)
juce_add_binary_data(MarlumeFxBrandArtwork HEADER_NAME MarlumeFxBrandArtwork.h NAMESPACE MarlumeFxBrandArtwork
    SOURCES ${marlume_fx_brand_artwork})
set_target_properties(MarlumeFxBrandArtwork PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
add_dependencies(MarlumeFxBrandArtwork marlume_artwork)

# juceaide rewrites only the outputs whose bytes change: an unchanged font or
# image recompiles nothing (make runs juceaide again, which is cheap).
target_link_libraries(marlume_resources PUBLIC MarlumeBinaryData)
