# Unity builds for what is not the product: the test suites, the sanitizer
# targets, the benchmarks and the build-time tools compile their sources in
# batches, so that each batch parses JUCE and GoogleTest and instantiates
# their templates once instead of once per file. The product's own layers
# always compile file by file.
#
# marlume_unity_build_here() switches it on for the targets the calling
# directory and its subdirectories add after it. When the directory is done,
# every such target is batched by a scan of its sources: two sources that
# declare the same name at file scope (the usual file-local helpers:
# "constexpr double rate", "notesOf", a fixture's struct, a macro) would clash
# in one batch, so they go to different batches. The scan reads the lines that
# start at column 0, where this code base writes file-scope declarations, and
# errs on the side of keeping sources apart.

macro(marlume_unity_build_here)
    if(MARLUME_UNITY_BUILD)
        set(CMAKE_UNITY_BUILD ON)
        set(CMAKE_UNITY_BUILD_BATCH_SIZE ${MARLUME_UNITY_BATCH_SIZE})
        get_directory_property(marlume_unity_deferred MARLUME_UNITY_SCAN_DEFERRED)
        if(NOT marlume_unity_deferred)
            set_directory_properties(PROPERTIES MARLUME_UNITY_SCAN_DEFERRED ON)
            cmake_language(DEFER CALL marlume_unity_isolate_clashes "${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
    endif()
endmacro()

# The file-scope names one source declares, as a list.
function(marlume_unity_file_scope_names file out)
    set(names)
    file(STRINGS "${file}" lines REGEX "^([A-Za-z_]|#define)")
    foreach(line IN LISTS lines)
        if(line MATCHES "^(namespace|TEST|TYPED_TEST|INSTANTIATE|BENCHMARK|using namespace|extern |template *<|static_assert|public|private|protected|return|else|case |default)")
            continue()
        endif()
        if(line MATCHES "^[^=]*\\)( *const)? *;$")
            continue() # a function's declaration: repeating it is harmless
        endif()
        set(name "")
        if(line MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*)")
            set(name "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
            set(name "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^(struct|class|enum class|enum struct|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
            set(name "${CMAKE_MATCH_2}")
        elseif(line MATCHES "^[^(=]*[^A-Za-z0-9_:]([A-Za-z_][A-Za-z0-9_]*) *(\\(|=|\\[|\\{|;|$)")
            # A declarator: the name before its parameters, initialiser,
            # bounds or end (or the line's end, the rest following). Qualified names (Class::member) are definitions
            # of declared members and cannot clash.
            set(name "${CMAKE_MATCH_1}")
        endif()
        if(name AND NOT name MATCHES "^(operator|const|constexpr|static|inline|int|float|double|bool|auto|void|char)$")
            list(APPEND names "${name}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(marlume_unity_isolate_target target)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        if(NOT IS_ABSOLUTE "${source}")
            set(source "${source_dir}/${source}")
        endif()
        list(APPEND files "${source}")
    endforeach()

    # Greedy batching: each source joins the first batch with room that
    # declares none of its file-scope names, or opens a new one.
    set(batches 0)
    foreach(file IN LISTS files)
        marlume_unity_file_scope_names("${file}" names)
        set(keys)
        foreach(name IN LISTS names)
            string(MAKE_C_IDENTIFIER "${name}" key)
            list(APPEND keys "${key}")
        endforeach()
        set(chosen "")
        if(batches GREATER 0)
            math(EXPR last "${batches} - 1")
            foreach(batch RANGE ${last})
                if(NOT size_${batch} LESS MARLUME_UNITY_BATCH_SIZE)
                    continue()
                endif()
                set(free TRUE)
                foreach(key IN LISTS keys)
                    if(DEFINED batch_${batch}_${key})
                        set(free FALSE)
                        break()
                    endif()
                endforeach()
                if(free)
                    set(chosen ${batch})
                    break()
                endif()
            endforeach()
        endif()
        if(chosen STREQUAL "")
            set(chosen ${batches})
            set(size_${chosen} 0)
            math(EXPR batches "${batches} + 1")
        endif()
        foreach(key IN LISTS keys)
            set(batch_${chosen}_${key} 1)
        endforeach()
        math(EXPR size_${chosen} "${size_${chosen}} + 1")
        set_source_files_properties("${file}" TARGET_DIRECTORY ${target}
            PROPERTIES UNITY_GROUP "${target}_${chosen}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

function(marlume_unity_isolate_clashes directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$")
            marlume_unity_isolate_target(${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        marlume_unity_isolate_clashes("${subdirectory}")
    endforeach()
endfunction()
