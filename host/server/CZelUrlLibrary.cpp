// The request-target parser's compiled part, built into the server library once.
#include <boost/url/src.hpp>
