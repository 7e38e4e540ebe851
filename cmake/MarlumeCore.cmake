# marlume_core: every source of the product, by area, compiled once and
# linked by the plug-in, the tools and the tests.

set(MARLUME_CORE_AREAS common plugin dsp modulation synth resources wavetable arp fx presets ui)

set(MARLUME_CORE_SOURCES)
foreach(area IN LISTS MARLUME_CORE_AREAS)
    file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/${area}/*.cpp"
        "${CMAKE_SOURCE_DIR}/${area}/*.h")
    list(APPEND MARLUME_CORE_SOURCES ${area_sources})
endforeach()

add_library(marlume_core STATIC ${MARLUME_CORE_SOURCES})
target_include_directories(marlume_core PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
target_include_directories(marlume_core PRIVATE ${MARLUME_JUCE_INCLUDES})
target_compile_definitions(marlume_core PRIVATE ${MARLUME_JUCE_DEFINES})
target_compile_options(marlume_core PRIVATE -Wall -Wextra -Wno-unused-parameter)
set_target_properties(marlume_core PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)

# JUCE's compiled modules live in MARLUME and the product code in
# marlume_core; each needs the other, which CMake resolves for static
# libraries by repeating them on the link line.
target_link_libraries(marlume_core PUBLIC MARLUME)
target_link_libraries(MARLUME PRIVATE marlume_core)

# Convenience for tests, tools and benchmarks: everything to compile against
# the product and link it.
add_library(marlume_product INTERFACE)
target_include_directories(marlume_product INTERFACE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated" ${MARLUME_JUCE_INCLUDES})
target_compile_definitions(marlume_product INTERFACE ${MARLUME_JUCE_DEFINES})
target_link_libraries(marlume_product INTERFACE marlume_core MARLUME)
