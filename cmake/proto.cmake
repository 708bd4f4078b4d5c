# Generates C++ and Python classes from proto/*.proto in one protoc run.
# The C++ classes form an object library, so every file's descriptor
# registration is linked even where no code names its messages.
file(GLOB PROTO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/proto/*.proto)
set(PROTO_CPP_DIR ${CMAKE_BINARY_DIR}/proto-cpp)
set(PROTO_PY_DIR ${CMAKE_BINARY_DIR}/proto-py)
file(MAKE_DIRECTORY ${PROTO_CPP_DIR} ${PROTO_PY_DIR})
set(PROTO_SRCS)
set(PROTO_HDRS)
set(PROTO_PYS)
foreach(f ${PROTO_FILES})
  get_filename_component(n ${f} NAME_WE)
  list(APPEND PROTO_SRCS ${PROTO_CPP_DIR}/${n}.pb.cc)
  list(APPEND PROTO_HDRS ${PROTO_CPP_DIR}/${n}.pb.h)
  list(APPEND PROTO_PYS ${PROTO_PY_DIR}/${n}_pb2.py)
endforeach()
if(PROTO_FILES)
  add_custom_command(
    OUTPUT ${PROTO_SRCS} ${PROTO_HDRS} ${PROTO_PYS}
    COMMAND protobuf::protoc --proto_path=${CMAKE_SOURCE_DIR}/proto
            --cpp_out=${PROTO_CPP_DIR} --python_out=${PROTO_PY_DIR} ${PROTO_FILES}
    DEPENDS ${PROTO_FILES}
    COMMENT "protoc: ${CMAKE_SOURCE_DIR}/proto"
    VERBATIM)
  add_custom_target(kpx_proto_py ALL DEPENDS ${PROTO_PYS})
endif()
add_library(kpx_proto OBJECT ${PROTO_SRCS})
# The generated code's debug checks stay on whatever the build type.
target_compile_options(kpx_proto PRIVATE -UNDEBUG -Wno-unused-parameter)
target_include_directories(kpx_proto PUBLIC ${PROTO_CPP_DIR})
target_link_libraries(kpx_proto PUBLIC protobuf::libprotobuf)
