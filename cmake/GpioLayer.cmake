# Which GPIO layer the library sits on: the real wiringPi where its header
# and library are found (a Raspberry Pi with wiringPi installed), otherwise
# the project's simulated board. wiringPi ships neither a pkg-config file nor
# a CMake package, so it is found by its files.
#
# Defines the target devconfig::gpio_layer and DEVCONFIG_USES_SIMBOARD.
string(TOLOWER "${DEVCONFIG_GPIO}" _gpio)
if(NOT _gpio MATCHES "^(auto|wiringpi|simboard)$")
    message(FATAL_ERROR "DEVCONFIG_GPIO must be auto, wiringpi or simboard, not '${DEVCONFIG_GPIO}'")
endif()

if(NOT _gpio STREQUAL "simboard")
    find_path(WIRINGPI_INCLUDE_DIR wiringPi.h)
    find_library(WIRINGPI_LIBRARY wiringPi)
endif()

if(NOT _gpio STREQUAL "simboard" AND WIRINGPI_INCLUDE_DIR AND WIRINGPI_LIBRARY)
    add_library(devconfig_gpio_layer INTERFACE)
    target_include_directories(devconfig_gpio_layer SYSTEM INTERFACE "${WIRINGPI_INCLUDE_DIR}")
    target_link_libraries(devconfig_gpio_layer INTERFACE "${WIRINGPI_LIBRARY}")
    set(DEVCONFIG_USES_SIMBOARD OFF)
    message(STATUS "GPIO layer: wiringPi (${WIRINGPI_LIBRARY})")
elseif(_gpio STREQUAL "wiringpi")
    message(FATAL_ERROR "DEVCONFIG_GPIO=wiringpi but wiringPi.h or libwiringPi was not found; "
                        "set CMAKE_PREFIX_PATH to where wiringPi is installed")
else()
    add_subdirectory("${PROJECT_SOURCE_DIR}/simboard" "${PROJECT_BINARY_DIR}/simboard")
    add_library(devconfig_gpio_layer INTERFACE)
    target_link_libraries(devconfig_gpio_layer INTERFACE simboard)
    set(DEVCONFIG_USES_SIMBOARD ON)
    message(STATUS "GPIO layer: the simulated board (no GPIO lines are touched)")
endif()
add_library(devconfig::gpio_layer ALIAS devconfig_gpio_layer)
