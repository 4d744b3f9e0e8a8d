# cmake -DQUORVANE_GZIP=<gzip> -Dsource=<file> -Doutput=<file.gz> -P gzip_file.cmake
execute_process(COMMAND "${QUORVANE_GZIP}" -9 -n -c "${source}" OUTPUT_FILE "${output}.part"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${output}.part")
  message(FATAL_ERROR "gzip ${source} failed")
endif()
file(RENAME "${output}.part" "${output}")
