// Trust of every TLS client of the service (cloud API, cloud WebSocket,
// storage posts and downloads): the board's CA file when the platform
// setting names one, else the system's store. Verification is never off.
#pragma once
#include <string>

// The platform setting: a PEM file of trusted CA certificates.
#define TLS_CA_FILE_SETTING "/usr/process/etc/cloud_ca.pem"

// Board path of the CA file when it exists, else "" (the system store).
std::string tls_ca_file();
// The same for another trust setting (a system path of a PEM file).
std::string tls_ca_file_at(const char* p_setting);
