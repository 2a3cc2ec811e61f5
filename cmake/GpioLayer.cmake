# SPDX-License-Identifier: MIT
# Which GPIO layer the library sits on:
#   wiringpi  the real wiringPi (a Raspberry Pi with wiringPi installed),
#             found by its files: it ships no pkg-config file or CMake package;
#   gpiochip  the kernel's GPIO character device, built into the library;
#   simboard  the project's simulated board;
#   auto      wiringPi where its header and library are found, else the GPIO
#             character device: a plain build is always for a real board, and
#             the simulated board is built only when it is named.
#
# DEVCONFIG_WIRINGPI_STANDIN (with wiringpi) builds a stand-in with
# wiringPi's files and SONAME from the simulated board's sources and links
# against it, as a package built for a Pi links against the Pi's wiringPi;
# the stand-in is never installed.
#
# Defines the target devconfig::gpio_layer, DEVCONFIG_GPIO_LAYER (the one
# chosen) and DEVCONFIG_USES_SIMBOARD.
string(TOLOWER "${DEVCONFIG_GPIO}" _gpio)
if(NOT _gpio MATCHES "^(auto|wiringpi|gpiochip|simboard)$")
    message(FATAL_ERROR
        "DEVCONFIG_GPIO must be auto, wiringpi, gpiochip or simboard, not '${DEVCONFIG_GPIO}'")
endif()

if(_gpio MATCHES "^(auto|wiringpi)$")
    find_path(WIRINGPI_INCLUDE_DIR wiringPi.h)
    find_library(WIRINGPI_LIBRARY wiringPi)
endif()

add_library(devconfig_gpio_layer INTERFACE)
# A Pi's libwiringPi.so needs libraries of its own (libcrypt.so.1,
# libm.so.6) and names no folder to find them in: every link against a copy
# of it (the library, and each program that links the library) finds them
# beside it, where a cross sysroot lacks them. DEVCONFIG_WIRINGPI_LINK_DIR
# is that folder; lib/CMakeLists.txt hands it on to the library's users.
set(DEVCONFIG_WIRINGPI_LINK_DIR "")
if(_gpio STREQUAL "wiringpi" AND DEVCONFIG_WIRINGPI_STANDIN)
    set(DEVCONFIG_GPIO_LAYER wiringpi)
    add_subdirectory("${PROJECT_SOURCE_DIR}/lib/gpio/simboard" "${PROJECT_BINARY_DIR}/simboard")
    include("${PROJECT_SOURCE_DIR}/tests/support/wiringpi_standin/WiringPiStandin.cmake")
    devconfig_wiringpi_standin("${PROJECT_BINARY_DIR}/wiringpi-standin")
    target_link_libraries(devconfig_gpio_layer INTERFACE wiringpi_standin)
    set(DEVCONFIG_WIRINGPI_LINK_DIR "${PROJECT_BINARY_DIR}/wiringpi-standin/lib")
    message(STATUS "GPIO layer: wiringPi, a stand-in built here (libwiringPi.so, never installed)")
elseif(_gpio MATCHES "^(auto|wiringpi)$" AND WIRINGPI_INCLUDE_DIR AND WIRINGPI_LIBRARY)
    target_include_directories(devconfig_gpio_layer SYSTEM INTERFACE "${WIRINGPI_INCLUDE_DIR}")
    target_link_libraries(devconfig_gpio_layer INTERFACE "${WIRINGPI_LIBRARY}")
    get_filename_component(DEVCONFIG_WIRINGPI_LINK_DIR "${WIRINGPI_LIBRARY}" DIRECTORY)
    set(DEVCONFIG_GPIO_LAYER wiringpi)
    message(STATUS "GPIO layer: wiringPi (${WIRINGPI_LIBRARY})")
elseif(_gpio STREQUAL "wiringpi")
    message(FATAL_ERROR "DEVCONFIG_GPIO=wiringpi but wiringPi.h or libwiringPi was not found; "
                        "set CMAKE_PREFIX_PATH to where wiringPi is installed")
elseif(_gpio MATCHES "^(auto|gpiochip)$")
    set(DEVCONFIG_GPIO_LAYER gpiochip)
    add_subdirectory("${PROJECT_SOURCE_DIR}/lib/gpio/gpiochip" "${PROJECT_BINARY_DIR}/gpiochip")
    target_link_libraries(devconfig_gpio_layer INTERFACE devconfig_gpiochip)
    message(STATUS "GPIO layer: the GPIO character device (/dev/gpiochipN)")
    if(_gpio STREQUAL "auto")
        message(STATUS "  (DEVCONFIG_GPIO=auto found no wiringPi; -DDEVCONFIG_GPIO=simboard builds "
                       "for the simulated board, which touches no line)")
    endif()
else()
    set(DEVCONFIG_GPIO_LAYER simboard)
    add_subdirectory("${PROJECT_SOURCE_DIR}/lib/gpio/simboard" "${PROJECT_BINARY_DIR}/simboard")
    target_link_libraries(devconfig_gpio_layer INTERFACE simboard)
    # The one layer with a hold to take (lib/gpio/interface/gpio_hold.hpp).
    target_compile_definitions(devconfig_gpio_layer INTERFACE DEVCONFIG_GPIO_HOLDS=1)
    message(STATUS "GPIO layer: the simulated board (no GPIO lines are touched)")
endif()
if(DEVCONFIG_GPIO_LAYER STREQUAL "simboard")
    set(DEVCONFIG_USES_SIMBOARD ON)
else()
    set(DEVCONFIG_USES_SIMBOARD OFF)
endif()
add_library(devconfig::gpio_layer ALIAS devconfig_gpio_layer)
