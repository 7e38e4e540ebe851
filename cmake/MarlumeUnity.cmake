# Unity builds: the product's layers, the test suites, the sanitizer targets,
# the benchmarks and the build-time tools compile their sources in batches, so
# that each batch parses JUCE (and GoogleTest) and instantiates their templates
# once instead of once per file.
#
# marlume_unity_build_here() switches it on for the targets the calling
# directory and its subdirectories add after it; marlume_unity_build_layers()
# for the product's layer libraries. Every such target is batched by a scan of
# its sources: two sources that declare the same name at namespace scope (the
# usual file-local helpers: "constexpr double rate", "notesOf", a fixture's
# struct, a namespace alias, a macro) would clash in one batch, or worse, one
# file's helper could become an overload the other file's calls pick, so they
# go to different batches. Tests, benchmarks and tools write their file-scope
# declarations at column 0, and a line scan reads them; the product's sources
# nest anonymous namespaces in named ones at any indentation, so their scan
# follows the braces and reads every line at namespace scope. Both err on the
# side of keeping sources apart.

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

# The name a declaration that starts on this line declares, or nothing.
# A function's declaration, which two sources may repeat, declares nothing
# unless ARGV2 is STRICT: the product's sources construct file-local objects
# as "const juce::String name (...);", which reads the same.
function(marlume_unity_declared_name line out)
    set(name "")
    if(line MATCHES "^(namespace|TEST|TYPED_TEST|INSTANTIATE|BENCHMARK|using namespace|extern |template *<|static_assert|public|private|protected|return|else|case |default|friend )")
        # Nothing, or nothing that can clash.
    elseif(NOT ARGV2 STREQUAL "STRICT" AND line MATCHES "^[^=]*\\)( *const)? *;$")
        # A function's declaration: repeating it is harmless.
    elseif(line MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
        set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(struct|class|enum class|enum struct|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[^(=]*[^A-Za-z0-9_:~]([A-Za-z_][A-Za-z0-9_]*) *(\\(|=|\\[|\\{|;|$)")
        # A declarator: the name before its parameters, initialiser, bounds
        # or end (or the line's end, the rest following). Qualified names
        # (Class::member) are definitions of declared members and cannot
        # clash.
        set(name "${CMAKE_MATCH_1}")
    endif()
    if(name MATCHES "^(operator|const|constexpr|static|inline|int|float|double|bool|auto|void|char|noexcept|override|final|unsigned|long|short|signed|typename|mutable|volatile)$")
        set(name "")
    endif()
    set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The file-scope names one test, benchmark or tool source declares at column
# 0, as a list.
function(marlume_unity_file_scope_names file out)
    set(names)
    file(STRINGS "${file}" lines REGEX "^([A-Za-z_]|#define)")
    foreach(line IN LISTS lines)
        marlume_unity_declared_name("${line}" name)
        if(name)
            list(APPEND names "${name}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The names one of the product's sources declares at namespace scope (in
# any namespace, named or not, at any indentation), and every macro it
# defines, as a list. Braces are followed through the file: a line counts
# when every brace open around it opened a namespace. Comments and string
# literals are dropped first, so their braces do not count.
function(marlume_unity_namespace_scope_names file out)
    set(names)
    set(stack "")
    set(opening_namespace FALSE)
    set(in_comment FALSE)
    # One list element per line: semicolons and brackets, which CMake's lists
    # would split or join on, travel as control characters until the line is
    # taken.
    file(READ "${file}" text)
    string(ASCII 1 semicolon)
    string(ASCII 2 open_bracket)
    string(ASCII 3 close_bracket)
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REPLACE "[" "${open_bracket}" text "${text}")
    string(REPLACE "]" "${close_bracket}" text "${text}")
    string(REPLACE "\\" "/" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
        string(REPLACE "${semicolon}" ";" line "${line}")
        string(REPLACE "${open_bracket}" "[" line "${line}")
        string(REPLACE "${close_bracket}" "]" line "${line}")
        if(in_comment)
            string(FIND "${line}" "*/" end)
            if(end EQUAL -1)
                continue()
            endif()
            math(EXPR end "${end} + 2")
            string(SUBSTRING "${line}" ${end} -1 line)
            set(in_comment FALSE)
        endif()
        if(line MATCHES "target *\\( *\"avx")
            list(APPEND names "instruction-set")
        endif()
        string(REGEX REPLACE "\"[^\"]*\"" "\"\"" line "${line}")
        string(REGEX REPLACE "'[^']+'" "''" line "${line}")
        string(REGEX REPLACE "//.*$" "" line "${line}")
        string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
        string(FIND "${line}" "/*" start)
        if(NOT start EQUAL -1)
            string(SUBSTRING "${line}" 0 ${start} line)
            set(in_comment TRUE)
        endif()
        string(STRIP "${line}" line)
        if(line STREQUAL "")
            continue()
        endif()
        if(line MATCHES "^# *define +([A-Za-z_][A-Za-z0-9_]*)")
            list(APPEND names "${CMAKE_MATCH_1}")
            continue()
        endif()
        if(line MATCHES "^#")
            continue()
        endif()
        if(NOT stack MATCHES "b")
            if(line MATCHES "^namespace +([A-Za-z_][A-Za-z0-9_]*) *=")
                list(APPEND names "${CMAKE_MATCH_1}")
            elseif(line MATCHES "^using +namespace ")
                # Opens a namespace to every source after it in a batch.
                list(APPEND names "using-directive")
            elseif(line MATCHES "^using +[A-Za-z0-9_:]*::([A-Za-z_][A-Za-z0-9_]*) *;")
                list(APPEND names "${CMAKE_MATCH_1}")
            elseif(line MATCHES "^(inline +)?namespace([ {]|$)")
                set(opening_namespace TRUE)
            elseif(NOT line MATCHES "^[{}:,)]")
                marlume_unity_declared_name("${line}" name STRICT)
                if(name)
                    list(APPEND names "${name}")
                endif()
            endif()
        endif()
        string(REGEX MATCHALL "[{}]" braces "${line}")
        foreach(brace IN LISTS braces)
            if(brace STREQUAL "{")
                if(opening_namespace)
                    string(APPEND stack "n")
                    set(opening_namespace FALSE)
                else()
                    string(APPEND stack "b")
                endif()
            else()
                string(LENGTH "${stack}" depth)
                if(depth GREATER 0)
                    math(EXPR depth "${depth} - 1")
                    string(SUBSTRING "${stack}" 0 ${depth} stack)
                endif()
            endif()
        endforeach()
    endforeach()
    if(names)
        list(REMOVE_DUPLICATES names)
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Whether a file is the product's own code (not a test, benchmark or tool).
function(marlume_unity_is_product file out)
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${file}")
    if(relative MATCHES "^(tests|bench|tools)/")
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The file-scope names of the headers a source includes, and of those they
# include, as a list of <name>:<header>: for a test, benchmark or tool, the
# test, benchmark and tool headers (column-0 scan); for the product's own
# sources, the product's headers (namespace scan), since one source's local
# helper or using-declaration must not meet a header another source brings.
function(marlume_unity_header_names file out)
    marlume_unity_is_product("${file}" product)
    set(pending "${file}")
    set(seen)
    set(names)
    while(pending)
        list(POP_FRONT pending current)
        get_property(includes_known GLOBAL PROPERTY "MARLUME_UNITY_INCLUDES_${current}" SET)
        if(NOT includes_known)
            file(STRINGS "${current}" includes REGEX "^#include \"[^\"]+\"")
            set_property(GLOBAL PROPERTY "MARLUME_UNITY_INCLUDES_${current}" "${includes}")
        endif()
        get_property(includes GLOBAL PROPERTY "MARLUME_UNITY_INCLUDES_${current}")
        get_filename_component(current_dir "${current}" DIRECTORY)
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
            # Found as the compiler finds it: beside the includer, from the
            # root, or from tests/ (the suites' include path).
            set(found "")
            foreach(candidate "${current_dir}/${header}" "${CMAKE_SOURCE_DIR}/${header}" "${CMAKE_SOURCE_DIR}/tests/${header}")
                if(EXISTS "${candidate}")
                    get_filename_component(found "${candidate}" ABSOLUTE)
                    break()
                endif()
            endforeach()
            set(header "${found}")
            if(NOT header OR header IN_LIST seen)
                continue()
            endif()
            file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${header}")
            if(relative MATCHES "^\\.\\./")
                continue()
            endif()
            if(relative MATCHES "^(tests|bench|tools)/")
                if(product)
                    continue()
                endif()
            elseif(NOT product)
                continue()
            endif()
            list(APPEND seen "${header}")
            list(APPEND pending "${header}")
            # A header reached here is the product's exactly when its
            # includer is, so it is read as a source of its kind would be.
            marlume_unity_names("${header}" header_names)
            string(MAKE_C_IDENTIFIER "${header}" header_key)
            foreach(name IN LISTS header_names)
                list(APPEND names "${name}:${header_key}")
            endforeach()
        endforeach()
    endwhile()
    if(names)
        list(REMOVE_DUPLICATES names)
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The names a source declares that may not meet another's in a batch: the
# product's by the namespace scan, the rest by the column-0 scan. Kept per
# file, since the sanitizer targets compile the layers' sources again.
function(marlume_unity_names file out)
    get_property(cached GLOBAL PROPERTY "MARLUME_UNITY_OWN_${file}" SET)
    if(NOT cached)
        marlume_unity_is_product("${file}" product)
        if(product)
            marlume_unity_namespace_scope_names("${file}" names)
        else()
            marlume_unity_file_scope_names("${file}" names)
        endif()
        set_property(GLOBAL PROPERTY "MARLUME_UNITY_OWN_${file}" "${names}")
    endif()
    get_property(names GLOBAL PROPERTY "MARLUME_UNITY_OWN_${file}")
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# A target's C++ sources, as absolute paths.
function(marlume_unity_cpp_sources target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        list(APPEND files "${source}")
    endforeach()
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

function(marlume_unity_isolate_target target)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
        return()
    endif()
    marlume_unity_cpp_sources(${target} sources)
    set(files)
    foreach(source IN LISTS sources)
        # A source kept alone by hand (marlume_unity_exclude) takes no place
        # in a batch.
        get_source_file_property(kept "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(kept)
            continue()
        endif()
        # Sources another target compiles again beside the layer stay alone
        # (see marlume_unity_isolate_layers).
        get_property(lone GLOBAL PROPERTY MARLUME_UNITY_LONE)
        if(source IN_LIST lone)
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        # Generated sources compile alone: they do not exist yet to be read.
        file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${source}")
        if(NOT relative MATCHES "^\\.\\./" OR NOT EXISTS "${source}")
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        # A source that opens a namespace with "using namespace" at namespace
        # scope would open it to every source after it, and one with code for
        # an instruction set beyond the baseline (AVX) keeps it in an object
        # of its own: each compiles alone.
        marlume_unity_names("${source}" names)
        if("using-directive" IN_LIST names OR "instruction-set" IN_LIST names)
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        foreach(name IN LISTS names)
            string(MAKE_C_IDENTIFIER "${name}" key)
            set(anyone_declares_${key} 1)
        endforeach()
        list(APPEND files "${source}")
    endforeach()

    # Greedy batching: each source joins the first batch with room where
    # none of its own file-scope names is declared, by a source or by a test
    # header a source includes (a name such a header declares in a namespace
    # that a neighbour opens with "using namespace" clashes as well), and
    # where none of its headers' names is a source's own or another header's;
    # or it opens a new batch. Two sources that include the same header do
    # not clash by that.
    set(batches 0)
    foreach(file IN LISTS files)
        marlume_unity_names("${file}" names)
        marlume_unity_header_names("${file}" header_names)
        set(own)
        foreach(name IN LISTS names)
            string(MAKE_C_IDENTIFIER "${name}" key)
            list(APPEND own "${key}")
        endforeach()
        # The product's headers declare thousands of names: only those that
        # some source of the target declares as well can clash.
        marlume_unity_is_product("${file}" product)
        set(included)
        foreach(entry IN LISTS header_names)
            string(REPLACE ":" ";" entry "${entry}")
            list(GET entry 0 name)
            list(GET entry 1 header)
            string(MAKE_C_IDENTIFIER "${name}" key)
            if(product AND NOT DEFINED anyone_declares_${key})
                continue()
            endif()
            list(APPEND included "${key}:${header}")
        endforeach()
        set(chosen "")
        if(batches GREATER 0)
            math(EXPR last "${batches} - 1")
            foreach(batch RANGE ${last})
                if(NOT size_${batch} LESS MARLUME_UNITY_BATCH_SIZE)
                    continue()
                endif()
                set(free TRUE)
                foreach(key IN LISTS own)
                    if(DEFINED own_${batch}_${key} OR DEFINED included_${batch}_${key})
                        set(free FALSE)
                        break()
                    endif()
                endforeach()
                if(free)
                    foreach(entry IN LISTS included)
                        string(REPLACE ":" ";" entry "${entry}")
                        list(GET entry 0 key)
                        list(GET entry 1 header)
                        if(DEFINED own_${batch}_${key})
                            set(free FALSE)
                            break()
                        endif()
                        if(DEFINED included_${batch}_${key} AND NOT included_${batch}_${key} STREQUAL header)
                            set(free FALSE)
                            break()
                        endif()
                    endforeach()
                endif()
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
        foreach(key IN LISTS own)
            set(own_${chosen}_${key} 1)
        endforeach()
        foreach(entry IN LISTS included)
            string(REPLACE ":" ";" entry "${entry}")
            list(GET entry 0 key)
            list(GET entry 1 header)
            if(NOT DEFINED included_${chosen}_${key})
                set(included_${chosen}_${key} "${header}")
            endif()
        endforeach()
        math(EXPR size_${chosen} "${size_${chosen}} + 1")
        set_source_files_properties("${file}" TARGET_DIRECTORY ${target}
            PROPERTIES UNITY_GROUP "${target}_${chosen}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    # In a batch every source is an included file, where GCC takes a fixture
    # in an anonymous namespace for a header's type with internal linkage.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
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

# marlume_unity_exclude(<sources>...): keeps sources of the calling directory
# out of every batch, for a clash the scan cannot see.
function(marlume_unity_exclude)
    set_source_files_properties(${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# marlume_unity_build_layers(<targets>...): batches the product's layer
# libraries, once the whole configuration has added its sources.
function(marlume_unity_build_layers)
    if(NOT MARLUME_UNITY_BUILD)
        return()
    endif()
    get_property(pending GLOBAL PROPERTY MARLUME_UNITY_LAYERS)
    if(NOT pending)
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL marlume_unity_isolate_layers)
    endif()
    foreach(target IN LISTS ARGN)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON
            UNITY_BUILD_BATCH_SIZE ${MARLUME_UNITY_BATCH_SIZE})
        set_property(GLOBAL APPEND PROPERTY MARLUME_UNITY_LAYERS ${target})
    endforeach()
endfunction()

# A target that compiles some of a layer's sources again (a sanitizer target
# instrumenting the parts where threads meet, a tool) and links the layer
# besides defines those sources' symbols first, so the layer's archive
# members holding them must never be pulled: such a source stays alone in its
# layer, a member of its own. A target that compiles a whole layer pulls none
# of its members, batched or not.
function(marlume_unity_isolate_layers)
    get_property(layers GLOBAL PROPERTY MARLUME_UNITY_LAYERS)
    foreach(layer IN LISTS layers)
        get_target_property(sources ${layer} SOURCES)
        set(count 0)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.(cpp|cc|cxx)$")
                string(MAKE_C_IDENTIFIER "${source}" key)
                set(layer_of_${key} ${layer})
                math(EXPR count "${count} + 1")
            endif()
        endforeach()
        set(size_of_${layer} ${count})
    endforeach()

    set(lone)
    set(directories "${CMAKE_SOURCE_DIR}")
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(target IN_LIST layers OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$")
                continue()
            endif()
            marlume_unity_cpp_sources(${target} sources)
            set(touched)
            foreach(source IN LISTS sources)
                string(MAKE_C_IDENTIFIER "${source}" key)
                if(DEFINED layer_of_${key})
                    set(layer ${layer_of_${key}})
                    list(APPEND touched ${layer})
                    list(APPEND compiled_${layer} "${source}")
                endif()
            endforeach()
            if(touched)
                list(REMOVE_DUPLICATES touched)
            endif()
            foreach(layer IN LISTS touched)
                list(REMOVE_DUPLICATES compiled_${layer})
                list(LENGTH compiled_${layer} count)
                if(count LESS size_of_${layer})
                    list(APPEND lone ${compiled_${layer}})
                endif()
                unset(compiled_${layer})
            endforeach()
        endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY MARLUME_UNITY_LONE ${lone})

    foreach(layer IN LISTS layers)
        marlume_unity_isolate_target(${layer})
    endforeach()
endfunction()
