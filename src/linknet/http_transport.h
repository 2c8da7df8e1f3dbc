#pragma once
// The client for the service's downloads: the service's host is found by the stub resolver, so
// the built-in addresses serve when the machine's DNS knows nothing of it.
#include <string>

#include "linknet/http_client.h"
#include "linknet/resolver.h"

namespace tvx::linknet {

// A client whose connections go to the addresses the resolver gives, with a connect time-out of
// 30 s and TCP keep-alive every 30 s. A name the resolver cannot find is the error, before any
// connection is tried.
HTTPClient HTTPTransport(std::string userAgent);
HTTPClient HTTPTransport(std::string userAgent, StubResolver resolver);

}  // namespace tvx::linknet
