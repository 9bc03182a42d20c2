# A manual page made from a program's own --help texts, so the two never
# disagree:
#
#   cmake -DPROGRAM=<path> -DNAME=<name> -DSUMMARY=<one line> -DVERSION=<v>
#         -DOUT=<file.1> [-DSUBCOMMANDS=1] -P ManPage.cmake
#
# With SUBCOMMANDS the program lists its commands (PROGRAM --complete
# commands) and each command's "PROGRAM COMMAND --help" becomes a section.
if(NOT PROGRAM OR NOT NAME OR NOT OUT)
  message(FATAL_ERROR "ManPage: PROGRAM, NAME and OUT are needed")
endif()

# roff: a backslash is written \e; a line starting with . or ' is protected.
function(roff_text in out)
  string(REPLACE "\\" "\\e" text "${in}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ManPage: ${PROGRAM} ${ARGN} --help failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main)
roff_text("${main}" main)
string(TOUPPER "${NAME}" upper)
set(page ".TH ${upper} 1 \"\" \"Tavrix ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${SUMMARY}\n")
string(APPEND page ".SH SYNOPSIS AND OPTIONS\n.nf\n${main}.fi\n")
if(SUBCOMMANDS)
  execute_process(COMMAND ${PROGRAM} --complete commands OUTPUT_VARIABLE names RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ManPage: ${PROGRAM} --complete commands failed (${rc})")
  endif()
  string(STRIP "${names}" names)
  string(REPLACE "\n" ";" names "${names}")
  string(APPEND page ".SH COMMANDS\n")
  foreach(cmd IN LISTS names)
    help_of(text ${cmd})
    roff_text("${text}" text)
    string(APPEND page ".SS ${cmd}\n.nf\n${text}.fi\n")
  endforeach()
endif()
string(APPEND page ".SH FILES\n.nf\n\$XDG_DATA_HOME/ORVANE/Tavrix (default ~/.local/share/ORVANE/Tavrix): the database main.s3db,\nits backup and the lock file.\n.fi\n")
string(APPEND page ".SH SEE ALSO\ntavrix(1), tavrix-ctl(1), tavrix-sim(1)\n")
file(WRITE "${OUT}" "${page}")
