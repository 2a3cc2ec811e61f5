# SPDX-License-Identifier: MIT
# Which GPIO layer the library sits on:
#   wiringpi  the real wiringPi (a Raspberry Pi with wiringPi installed),
#             found by its files: it ships no pkg-config file or CMake package;
#   gpiochip  the kernel's GPIO character device, built into the library;
#   simboard  the project's simulated board;
#   auto      wiringPi where its header and library are found, else simboard.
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
if(_gpio MATCHES "^(auto|wiringpi)$" AND WIRINGPI_INCLUDE_DIR AND WIRINGPI_LIBRARY)
    target_include_directories(devconfig_gpio_layer SYSTEM INTERFACE "${WIRINGPI_INCLUDE_DIR}")
    target_link_libraries(devconfig_gpio_layer INTERFACE "${WIRINGPI_LIBRARY}")
    set(DEVCONFIG_GPIO_LAYER wiringpi)
    message(STATUS "GPIO layer: wiringPi (${WIRINGPI_LIBRARY})")
elseif(_gpio STREQUAL "wiringpi")
    message(FATAL_ERROR "DEVCONFIG_GPIO=wiringpi but wiringPi.h or libwiringPi was not found; "
                        "set CMAKE_PREFIX_PATH to where wiringPi is installed")
elseif(_gpio STREQUAL "gpiochip")
    add_subdirectory("${PROJECT_SOURCE_DIR}/gpiochip" "${PROJECT_BINARY_DIR}/gpiochip")
    target_link_libraries(devconfig_gpio_layer INTERFACE devconfig_gpiochip)
    set(DEVCONFIG_GPIO_LAYER gpiochip)
    message(STATUS "GPIO layer: the GPIO character device (/dev/gpiochipN)")
else()
    add_subdirectory("${PROJECT_SOURCE_DIR}/simboard" "${PROJECT_BINARY_DIR}/simboard")
    target_link_libraries(devconfig_gpio_layer INTERFACE simboard)
    set(DEVCONFIG_GPIO_LAYER simboard)
    message(STATUS "GPIO layer: the simulated board (no GPIO lines are touched)")
endif()
if(DEVCONFIG_GPIO_LAYER STREQUAL "simboard")
    set(DEVCONFIG_USES_SIMBOARD ON)
else()
    set(DEVCONFIG_USES_SIMBOARD OFF)
endif()
add_library(devconfig::gpio_layer ALIAS devconfig_gpio_layer)
