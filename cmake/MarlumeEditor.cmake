# The editor's own embedded data.
#
# Inter SemiBold is the seventh face of the editor: it is not one of the
# resource table's six fonts but a byte array of its own, compiled into the
# look layer, which owns every typeface of the user interface.
set(MARLUME_EDITOR_DATA_DIR "${CMAKE_BINARY_DIR}/editor-data")
file(MAKE_DIRECTORY "${MARLUME_EDITOR_DATA_DIR}")

set(marlume_semibold_source "${MARLUME_INTER_FONT_DIR}/Inter-SemiBold.otf")
if(NOT EXISTS "${marlume_semibold_source}")
    message(FATAL_ERROR "Font ${marlume_semibold_source} is missing; run scripts/setup.sh")
endif()
configure_file("${marlume_semibold_source}" "${MARLUME_EDITOR_DATA_DIR}/InterSemiBold.otf" COPYONLY)

juce_add_binary_data(MarlumeEditorFontData HEADER_NAME EditorFontData.h NAMESPACE EditorFontData
    SOURCES "${MARLUME_EDITOR_DATA_DIR}/InterSemiBold.otf")
set_target_properties(MarlumeEditorFontData PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
target_link_libraries(marlume_look PUBLIC MarlumeEditorFontData)
