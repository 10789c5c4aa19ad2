# The resource archive: the message catalogue, built from its text form by
# make_message_catalogue.py, zipped as qel_backend_s3.msg and appended to the
# shared library after every link. The catalogue's build stamp is compiled
# into the library as well, so the two always agree.
#
# Nothing may strip the library after this step: strip drops the trailing
# archive.
set(QEL_CATALOGUE_STAMP 211)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QEL_ZIP zip REQUIRED)

set(QEL_CATALOGUE_SOURCE ${CMAKE_SOURCE_DIR}/core/common/messages/qel_backend_s3.en.txt)
set(QEL_CATALOGUE_GENERATOR ${CMAKE_SOURCE_DIR}/cmake/make_message_catalogue.py)
set(QEL_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
set(QEL_RESOURCE_ARCHIVE ${CMAKE_BINARY_DIR}/qel_backend_s3_resources.zip)
file(MAKE_DIRECTORY ${QEL_RESOURCE_DIR})

add_custom_command(OUTPUT ${QEL_RESOURCE_ARCHIVE}
  COMMAND Python3::Interpreter ${QEL_CATALOGUE_GENERATOR} --stamp ${QEL_CATALOGUE_STAMP}
    ${QEL_CATALOGUE_SOURCE} ${QEL_RESOURCE_DIR}/qel_backend_s3.msg
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QEL_RESOURCE_ARCHIVE}
  COMMAND ${QEL_ZIP} -q -X -9 ${QEL_RESOURCE_ARCHIVE} qel_backend_s3.msg
  WORKING_DIRECTORY ${QEL_RESOURCE_DIR}
  DEPENDS ${QEL_CATALOGUE_GENERATOR} ${QEL_CATALOGUE_SOURCE}
  COMMENT "Building the resource archive"
  VERBATIM)
add_custom_target(qel_resources DEPENDS ${QEL_RESOURCE_ARCHIVE})

# Every "CodedMessage kName{code, slot}" under core/ quotes its slot's text;
# the generator compares each with the catalogue and stops the build at the
# first core compile when a slot number and its text disagree.
file(GLOB_RECURSE QEL_CODED_MESSAGE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/core/*.h ${CMAKE_SOURCE_DIR}/core/*.cpp ${CMAKE_SOURCE_DIR}/core/*.c)
set(QEL_CATALOGUE_CHECKED ${QEL_RESOURCE_DIR}/catalogue_slots.checked)
add_custom_command(OUTPUT ${QEL_CATALOGUE_CHECKED}
  COMMAND Python3::Interpreter ${QEL_CATALOGUE_GENERATOR} --check-sources ${CMAKE_SOURCE_DIR}/core
    ${QEL_CATALOGUE_SOURCE} ${QEL_CATALOGUE_CHECKED}
  DEPENDS ${QEL_CATALOGUE_GENERATOR} ${QEL_CATALOGUE_SOURCE} ${QEL_CODED_MESSAGE_SOURCES}
  COMMENT "Checking the catalogue slots named in the sources"
  VERBATIM)
add_custom_target(qel_catalogue_slots DEPENDS ${QEL_CATALOGUE_CHECKED})
add_dependencies(qelcore qel_catalogue_slots)

set_property(SOURCE ${CMAKE_SOURCE_DIR}/core/common/catalogue_format.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QEL_CATALOGUE_STAMP=${QEL_CATALOGUE_STAMP})

# Linking writes the library afresh, so the archive is appended exactly once;
# a new archive relinks. zip -A then makes the archive's offsets count from
# the start of the file, so that unzip reads the library as it is.
add_dependencies(qel_backend_s3 qel_resources)
set_property(TARGET qel_backend_s3 APPEND PROPERTY LINK_DEPENDS ${QEL_RESOURCE_ARCHIVE})
add_custom_command(TARGET qel_backend_s3 POST_BUILD
  COMMAND sh -c "cat \"$0\" >> \"$1\" && \"$2\" -q -A \"$1\""
    ${QEL_RESOURCE_ARCHIVE} $<TARGET_FILE:qel_backend_s3> ${QEL_ZIP}
  COMMENT "Appending the resource archive to the library"
  VERBATIM)

# Test programs link the static core, not the library: each finds the same
# archive as the ".dat" file beside itself, where the library would look.
function(qel_add_test_resources target)
  add_dependencies(${target} qel_resources)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${QEL_RESOURCE_ARCHIVE}
      $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.dat
    VERBATIM)
endfunction()
