# SPDX-License-Identifier: MIT
# Builds the Debian packages from debian/ with dpkg-buildpackage, in a copy
# of the source tree (dpkg-buildpackage writes into the tree it builds, and
# several builds may run from one checkout at once), and puts the packages
# into OUT, their -dbgsym packages into OUT/debug.
#
#   cmake -DSOURCE_DIR=... -DWORK=... -DOUT=... -DARCH=arm64
#         [-DPROFILES=a,b] [-DJOBS=n] -P build_debs.cmake
#
# JOBS: dpkg-buildpackage's job count; else CMAKE_BUILD_PARALLEL_LEVEL from
# the environment, else the machine's cores, at most six.
#
# The copy leaves out the build folders and the version control's; the
# build log is WORK/dpkg-buildpackage.log, its end printed on a failure.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR WORK OUT ARCH)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
# This runs inside cmake --build, which was given CMAKE_BUILD_PARALLEL_LEVEL.
if(NOT JOBS AND "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" MATCHES "^[1-9][0-9]*$")
    set(JOBS "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
endif()
if(NOT JOBS)
    cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
    if(JOBS GREATER 6)
        set(JOBS 6)
    endif()
endif()

# No package of an earlier build is left to be taken for this one's.
file(REMOVE_RECURSE "${WORK}" "${OUT}/debug")
file(GLOB old "${OUT}/*.deb")
if(old)
    file(REMOVE ${old})
endif()
set(tree "${WORK}/devconfig")
file(MAKE_DIRECTORY "${tree}")
file(GLOB top RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*" "${SOURCE_DIR}/.*")
foreach(entry IN LISTS top)
    if(entry MATCHES "^(build|\\.git|obj-.*)$")
        continue()
    endif()
    file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${tree}"
        PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)
endforeach()

set(command dpkg-buildpackage --no-sign -b -a "${ARCH}" "-j${JOBS}")
if(PROFILES)
    list(APPEND command "-P${PROFILES}")
endif()
list(JOIN command " " shown)
message(STATUS "${shown} (log: ${WORK}/dpkg-buildpackage.log)")
execute_process(COMMAND ${command}
    WORKING_DIRECTORY "${tree}"
    OUTPUT_FILE "${WORK}/dpkg-buildpackage.log" ERROR_FILE "${WORK}/dpkg-buildpackage.log"
    RESULT_VARIABLE status TIMEOUT 1800)
if(NOT status EQUAL 0)
    file(STRINGS "${WORK}/dpkg-buildpackage.log" lines)
    list(LENGTH lines count)
    math(EXPR from "${count} - 60")
    if(from LESS 0)
        set(from 0)
    endif()
    list(SUBLIST lines ${from} -1 tail)
    list(JOIN tail "\n" tail)
    message(FATAL_ERROR "dpkg-buildpackage failed (${status}):\n${tail}")
endif()

# The packages into OUT, their -dbgsym packages into OUT/debug: a user
# copies OUT/*.deb to the Pi, and the debug symbols only when wanted.
file(GLOB made "${WORK}/*.deb")
file(MAKE_DIRECTORY "${OUT}/debug")
foreach(deb IN LISTS made)
    get_filename_component(name "${deb}" NAME)
    if(name MATCHES "-dbgsym_")
        file(COPY "${deb}" DESTINATION "${OUT}/debug")
        message(STATUS "made debug/${name}")
    else()
        file(COPY "${deb}" DESTINATION "${OUT}")
        message(STATUS "made ${name}")
    endif()
endforeach()
