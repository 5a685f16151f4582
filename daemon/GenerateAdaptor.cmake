# Generates one adaptor header from its interface's XML file (run with cmake -P):
#   -DQDBUSXML2CPP=<program> -DCLASS=<adaptor class> -DXML=<interface file> -DHEADER=<header>
# The header includes the project's D-Bus types. qdbusxml2cpp writes an
# annotation's attributes value first; they are put back in the file's order
# (name, then value), so that the introspection text on the bus is the one
# the XML file holds.
execute_process(COMMAND ${QDBUSXML2CPP} -c ${CLASS} -i VelmoDbusTypes.h -a ${HEADER}: ${XML}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "qdbusxml2cpp failed on ${XML}: ${_rc}")
endif()
file(READ ${HEADER} _text)
string(REGEX REPLACE [[<annotation value=\\"([^"]*)\\" name=\\"([^"]*)\\"/>]]
  [[<annotation name=\\"\2\\" value=\\"\1\\"/>]] _text "${_text}")
file(WRITE ${HEADER} "${_text}")
