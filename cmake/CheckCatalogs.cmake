# Fails when a translatable text of the sources is missing from po/quillo.pot or has no
# finished (non-fuzzy) translation in one of the catalogs.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DXGETTEXT=${XGETTEXT} -DOUTPUT=${WORK_DIR}/fresh.pot
          "-DARGS=${ARGS}" -P ${SOURCE_DIR}/cmake/ExtractMessages.cmake
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "extraction failed")
endif()
set(failed FALSE)
execute_process(COMMAND ${MSGCMP} --use-untranslated ${SOURCE_DIR}/po/quillo.pot ${WORK_DIR}/fresh.pot
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "po/quillo.pot is out of date: run the 'pot' target and update the catalogs")
  set(failed TRUE)
endif()
foreach(lang IN LISTS LANGUAGES)
  execute_process(COMMAND ${MSGCMP} ${SOURCE_DIR}/po/${lang}.po ${WORK_DIR}/fresh.pot RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "catalog ${lang}.po lacks translations (see above)")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "catalog check failed")
endif()
