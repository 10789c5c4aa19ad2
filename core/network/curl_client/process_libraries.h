// The process-wide state of the libraries under the HTTP transport: libcurl's,
// and OpenSSL's, which libcurl and the request signers above share.
//
// It is made once, before the first pool of handles, and never torn down:
// neither when the last pool ends nor at exit. A process may exit while its
// mount is busy (main returns, or a callback calls exit), and the library's
// threads go on signing and transferring while the exit handlers run; those
// handlers must find the libraries as the threads do. OpenSSL would
// otherwise free its global state from an exit handler of its own, under
// them. Nothing is lost by keeping the state: it is small, it is the
// process's rather than the library's, and an unload leaves the library
// mapped (-z nodelete), so no later owner would take it back.
#pragma once

namespace Network::Http::Curl {

// Makes the state, unless an earlier call did. Any thread; cheap once made.
//
// Every use of OpenSSL in the library comes after this call: a request can
// only be signed or sent through a client, and a client gets its pool from
// SessionFactory::GetInstance, which calls this first. Load time would be
// earlier still, but the host may load the library and never mount.
//
// Throws Common::Error 0x2260000 | R when libcurl's initialisation fails
// with R, and 0x2260002 when OpenSSL's does; a later call tries again.
void InitialiseProcessLibraries();

}  // namespace Network::Http::Curl
