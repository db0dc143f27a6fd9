#pragma once
// The upload row's commands; report.py runs each as its own process, next to curl.
//   twk_bench upload-session BASE      a grant from the fake, stored as the session
//   twk_bench upload ZIP BASE          uploadAsset of the zip (peak memory measured outside)
//   twk_bench upload-body ZIP FILE     the same multipart body into FILE, for curl;
//                                      prints the boundary
// The boundary comes from two fixed values, so both sides send the same bytes.
// The account folders are the caller's (APPDATA, XDG_DATA_HOME, SSL_CERT_FILE).

namespace twk::bench {

extern const char* const kUploadBoundary;

int uploadSessionCommand(int argc, char** argv);
int uploadCommand(int argc, char** argv);
int uploadBodyCommand(int argc, char** argv);

} // namespace twk::bench
