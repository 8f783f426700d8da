# Builds one Java archive the same way every time: javac into a fresh folder, the resources
# beside the classes, a one-line manifest, and `jar` over the sorted entry list with a fixed
# entry date, so equal sources give equal bytes.
#
# cmake -DJAVAC=… -DJAR=… -DSOURCE_DIR=… [-DRESOURCE_DIR=…] [-DCOMPILE_SOURCEPATH=…]
#       -DWORK_DIR=… -DOUTPUT=… -DENTRY_DATE=… -P make_jar.cmake
foreach(required JAVAC JAR SOURCE_DIR WORK_DIR OUTPUT ENTRY_DATE)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "make_jar.cmake: ${required} is not set")
    endif()
endforeach()

set(classes ${WORK_DIR}/classes)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${classes})

file(GLOB_RECURSE sources LIST_DIRECTORIES false ${SOURCE_DIR}/*.java)
list(SORT sources)
set(javac_args -encoding UTF-8 --release 17 -Xlint:-options -implicit:none -d ${classes})
if(COMPILE_SOURCEPATH)
    # Classes the archive is compiled against but does not carry (they come with the loader).
    list(APPEND javac_args -sourcepath ${COMPILE_SOURCEPATH})
endif()
execute_process(COMMAND ${JAVAC} ${javac_args} ${sources} RESULT_VARIABLE javac_result)
if(NOT javac_result EQUAL 0)
    message(FATAL_ERROR "javac failed for ${OUTPUT}")
endif()

if(RESOURCE_DIR)
    file(COPY ${RESOURCE_DIR}/ DESTINATION ${classes})
endif()
file(MAKE_DIRECTORY ${classes}/META-INF)
file(WRITE ${classes}/META-INF/MANIFEST.MF "Manifest-Version: 1.0\r\n\r\n")

file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${classes} ${classes}/*)
list(REMOVE_ITEM entries META-INF/MANIFEST.MF)
list(SORT entries)
# The manifest goes first, where JarInputStream looks for it.
execute_process(
    COMMAND ${JAR} --create --no-manifest --date=${ENTRY_DATE} --file ${OUTPUT}.part
            META-INF/MANIFEST.MF ${entries}
    WORKING_DIRECTORY ${classes}
    RESULT_VARIABLE jar_result)
if(NOT jar_result EQUAL 0)
    message(FATAL_ERROR "jar failed for ${OUTPUT}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
