# Lays out bundle folders: copies the libraries, writes the manifest from the
# generated manifest.ttl.in (naming the library the bundle uses in place of
# @VORN_BINARY@) and copies the generated Turtle; Turtle files that are no
# longer generated are removed.
#
# Shipped bundle: -DBUNDLE_DIR -DBASELINE_BUNDLE_DIR -DLIB_V3 -DLIB_BASE -DTTL_DIR
#   The main bundle's manifest names the x86-64-v3 library when this CPU has
#   AVX2 and FMA, else the baseline one; the baseline bundle names the baseline.
# Single-library bundle (test probes): -DBUNDLE_DIR -DLIB -DTTL_DIR
# Either may pass -DRESOURCES=<script> (written by vorn_bundle_resources) to
# copy the bundle's resource files and folders.

cmake_minimum_required(VERSION 3.25)

# Copies one resource into the bundle being laid out (unchanged files are skipped).
function(vorn_copy_resource kind src dest)
  set(target "${VORN_LAYOUT_DIR}/${dest}")
  file(MAKE_DIRECTORY "${target}")
  if(kind STREQUAL "DIRECTORIES")
    file(COPY "${src}/" DESTINATION "${target}")
  else()
    file(COPY "${src}" DESTINATION "${target}")
  endif()
endfunction()

function(lay_out dir binary_name libs)
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${libs} DESTINATION ${dir})
  set(manifest_in ${TTL_DIR}/manifest.ttl.in)
  if(EXISTS ${manifest_in})
    file(READ ${manifest_in} text)
  else()
    set(text "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n")
  endif()
  string(REPLACE "@VORN_BINARY@" "${binary_name}" text "${text}")
  file(WRITE ${dir}/manifest.ttl.tmp "${text}")
  file(COPY_FILE ${dir}/manifest.ttl.tmp ${dir}/manifest.ttl ONLY_IF_DIFFERENT)
  file(REMOVE ${dir}/manifest.ttl.tmp)
  file(GLOB ttls ${TTL_DIR}/*.ttl)
  set(keep manifest.ttl)
  foreach(t IN LISTS ttls)
    get_filename_component(n ${t} NAME)
    list(APPEND keep ${n})
    file(COPY_FILE ${t} ${dir}/${n} ONLY_IF_DIFFERENT)
  endforeach()
  if(DEFINED RESOURCES AND EXISTS ${RESOURCES})
    set(VORN_LAYOUT_DIR ${dir})
    include(${RESOURCES})
  endif()
  file(GLOB present ${dir}/*.ttl)
  foreach(t IN LISTS present)
    get_filename_component(n ${t} NAME)
    if(NOT n IN_LIST keep)
      file(REMOVE ${t})
    endif()
  endforeach()
endfunction()

if(DEFINED LIB)
  get_filename_component(lib_name ${LIB} NAME)
  lay_out(${BUNDLE_DIR} ${lib_name} "${LIB}")
  return()
endif()

file(READ /proc/cpuinfo cpuinfo)
string(REGEX MATCH "flags[^\n]*" cpuflags "${cpuinfo}")
set(use_v3 FALSE)
if(cpuflags MATCHES " avx2( |$)" AND cpuflags MATCHES " fma( |$)")
  set(use_v3 TRUE)
endif()

get_filename_component(v3_name ${LIB_V3} NAME)
get_filename_component(base_name ${LIB_BASE} NAME)

if(use_v3)
  lay_out(${BUNDLE_DIR} ${v3_name} "${LIB_V3};${LIB_BASE}")
else()
  lay_out(${BUNDLE_DIR} ${base_name} "${LIB_V3};${LIB_BASE}")
endif()
lay_out(${BASELINE_BUNDLE_DIR} ${base_name} "${LIB_V3};${LIB_BASE}")
