# One static library per subsystem, made from the sources of its folders.
# kl_library(NAME DIRS dir... [DEFINES d...] [LINK l...] [EXCLUDE regex...]
#            [VARIANT_MACRO macro [SHARE_FROM library]])
# A library whose folder holds no source yet is an INTERFACE library, so the
# dependency graph is the same before and after its first file lands.
#
# Variants: a subsystem built twice, once per value of a macro (KL_WITH_TLS),
# names that macro as VARIANT_MACRO in both calls, and the second call names
# the first as SHARE_FROM; the two calls differ only in the macro's value, in
# what they link and in the files one variant alone builds. The sources whose text does not mention the macro
# are the same in both variants: they are compiled once, into the object
# library <first>_common, whose objects both libraries hold. Only the sources
# that mention the macro (and those of one variant alone) are compiled per
# variant. When any header mentions the macro, every source is compiled per
# variant, since any of them may include it. Editing a scanned file reruns
# CMake, so a source that starts using the macro moves to the per-variant set.
function(kl_variant_sources macro sources out_common out_own)
  file(GLOB_RECURSE headers ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/core/*.h
       ${CMAKE_SOURCE_DIR}/document/*.h ${CMAKE_SOURCE_DIR}/network/*.h ${CMAKE_SOURCE_DIR}/app/*.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources} ${headers})
  set(common "")
  set(own "")
  set(shareable TRUE)
  foreach(header IN LISTS headers)
    file(STRINGS ${header} uses REGEX "${macro}" LIMIT_COUNT 1)
    if(uses)
      set(shareable FALSE)
      break()
    endif()
  endforeach()
  foreach(source IN LISTS sources)
    set(uses "")
    if(shareable)
      file(STRINGS ${source} uses REGEX "${macro}" LIMIT_COUNT 1)
    endif()
    if(shareable AND NOT uses)
      list(APPEND common ${source})
    else()
      list(APPEND own ${source})
    endif()
  endforeach()
  set(${out_common} ${common} PARENT_SCOPE)
  set(${out_own} ${own} PARENT_SCOPE)
endfunction()

function(kl_library name)
  cmake_parse_arguments(KL "" "VARIANT_MACRO;SHARE_FROM" "DIRS;DEFINES;LINK;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS KL_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS KL_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()

  set(objects "")
  if(sources AND KL_VARIANT_MACRO AND NOT KL_SHARE_FROM)
    kl_variant_sources(${KL_VARIANT_MACRO} "${sources}" common sources)
    # Stored for the other variant, which takes these objects as they are.
    set_property(GLOBAL PROPERTY KL_COMMON_SOURCES_${name} "${common}")
    if(common)
      add_library(${name}_common OBJECT ${common})
      set(defines ${KL_DEFINES})
      list(FILTER defines EXCLUDE REGEX "^${KL_VARIANT_MACRO}(=|$)")
      target_compile_definitions(${name}_common PRIVATE ${defines})
      target_link_libraries(${name}_common PRIVATE ${KL_LINK})
      set(objects $<TARGET_OBJECTS:${name}_common>)
    endif()
  elseif(sources AND KL_SHARE_FROM)
    get_property(common GLOBAL PROPERTY KL_COMMON_SOURCES_${KL_SHARE_FROM})
    if(common)
      foreach(source IN LISTS common)
        list(FIND sources ${source} at)
        if(at EQUAL -1)
          message(FATAL_ERROR "${KL_SHARE_FROM} shares ${source}, which ${name} does not build")
        endif()
      endforeach()
      list(REMOVE_ITEM sources ${common})
      set(objects $<TARGET_OBJECTS:${KL_SHARE_FROM}_common>)
    endif()
  endif()

  if(sources OR objects)
    add_library(${name} STATIC ${sources} ${objects})
    target_compile_definitions(${name} PUBLIC ${KL_DEFINES})
    target_link_libraries(${name} PUBLIC ${KL_LINK})
  else()
    add_library(${name} INTERFACE)
    target_compile_definitions(${name} INTERFACE ${KL_DEFINES})
    target_link_libraries(${name} INTERFACE ${KL_LINK})
  endif()
endfunction()
