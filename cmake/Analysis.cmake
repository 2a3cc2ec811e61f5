# SPDX-License-Identifier: MIT
# Static analysis as tests of the host GCC build: clang-tidy (.clang-tidy) on
# every source of the library, the simulated board, the tools and the
# examples, one test a file so they run in parallel, cppcheck on the
# same code, and clang-format's check of every C and C++ file. Findings
# fail the tests.
if(CMAKE_CROSSCOMPILING OR DEVCONFIG_SANITIZE OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
endif()

find_program(DEVCONFIG_CLANG_TIDY NAMES clang-tidy clang-tidy-14)
find_program(DEVCONFIG_CPPCHECK NAMES cppcheck)
find_program(DEVCONFIG_CLANG_FORMAT NAMES clang-format clang-format-14)

# Every C and C++ file of the project keeps the committed .clang-format style.
if(DEVCONFIG_CLANG_FORMAT)
    file(GLOB_RECURSE _formatted CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/lib/*.[ch]*"
        "${PROJECT_SOURCE_DIR}/tests/*.[ch]*" "${PROJECT_SOURCE_DIR}/bench/*.[ch]*"
        "${PROJECT_SOURCE_DIR}/tools/*.[ch]*" "${PROJECT_SOURCE_DIR}/examples/*.[ch]*")
    list(FILTER _formatted INCLUDE REGEX "\\.(c|cpp|h|hpp)$")
    add_test(NAME clang_format_clean
        COMMAND "${DEVCONFIG_CLANG_FORMAT}" --dry-run --Werror ${_formatted})
endif()

file(GLOB _analysed_cpp CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/lib/*.cpp"
    "${PROJECT_SOURCE_DIR}/lib/gpio/simboard/src/*.cpp"
    "${PROJECT_SOURCE_DIR}/lib/gpio/simboard/peripheral/*.cpp"
    "${PROJECT_SOURCE_DIR}/examples/*.cpp")
file(GLOB _analysed_c CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/*/*.c")

if(DEVCONFIG_CLANG_TIDY)
    foreach(source IN LISTS _analysed_cpp _analysed_c)
        file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${source}")
        string(MAKE_C_IDENTIFIER "${name}" id)
        add_test(NAME clang_tidy_${id}
            COMMAND "${DEVCONFIG_CLANG_TIDY}" -p "${PROJECT_BINARY_DIR}" --quiet "${source}")
        set_tests_properties(clang_tidy_${id} PROPERTIES
            FAIL_REGULAR_EXPRESSION "(warning|error):" TIMEOUT 300)
    endforeach()
else()
    message(STATUS "clang-tidy not found: its tests are left out")
endif()

if(DEVCONFIG_CPPCHECK)
    set(_cppcheck_common --enable=warning,style,performance,portability --inline-suppr
        --error-exitcode=1 --quiet "-I${PROJECT_SOURCE_DIR}/lib")
    add_test(NAME cppcheck_cpp
        COMMAND "${DEVCONFIG_CPPCHECK}" ${_cppcheck_common} --language=c++ --std=c++20
                "-I${PROJECT_SOURCE_DIR}/lib/gpio/simboard/include" "-I${PROJECT_SOURCE_DIR}/lib/gpio/simboard/src"
                "-I${PROJECT_SOURCE_DIR}/lib/gpio/interface"
                ${_analysed_cpp})
    # The character-device layer, which this build does not compile.
    file(GLOB _gpiochip_cpp CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/lib/gpio/gpiochip/src/*.cpp")
    add_test(NAME cppcheck_gpiochip
        COMMAND "${DEVCONFIG_CPPCHECK}" ${_cppcheck_common} --language=c++ --std=c++20
                "-I${PROJECT_SOURCE_DIR}/lib/gpio/interface" "-I${PROJECT_SOURCE_DIR}/lib/gpio/gpiochip/src"
                ${_gpiochip_cpp})
    add_test(NAME cppcheck_c COMMAND "${DEVCONFIG_CPPCHECK}" ${_cppcheck_common} --std=c99 ${_analysed_c})
else()
    message(STATUS "cppcheck not found: its tests are left out")
endif()
