// Registration of the FTP node types.
#pragma once

namespace kv::nodes::ftp {

// Registers the nine types in order ("ftp-connect", "ftp-disconnect", "ftp-fileexists", "ftp-createdir",
// "ftp-listdir", "ftp-removedir", "ftp-removefile", "ftp-upload", "ftp-download") and, once per process,
// the flow-stop hook that closes every open session.
void Init();

}  // namespace kv::nodes::ftp
