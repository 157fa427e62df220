// WebRequest: an address and a set of form fields turned into one POST.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "automation/object.h"

namespace webrelay {

// Form fields in the order they are sent; names go out as they are, values percent-encoded.
using Form = std::vector<std::pair<std::string, std::string>>;

// "name=value&..." with every value percent-encoded.
std::string BuildFormBody(const Form& form);
// The fields of a dictionary object (Count, Name(i), the default member by key), in order.
Form FormOf(const automation::Object& dict);

// WebRequest.PostData: posts the form (none: an empty body) to the address and answers the
// reply text, "" when the request failed.
std::string PostData(const std::string& url, const Form* form);

// WebRequest.addUrl: the two parts joined with exactly one "/"; when both are non-empty,
// url1 loses one trailing and url2 one leading "/".
std::string AddUrl(std::string& url1, std::string& url2);

automation::IDispatch* NewWebRequest();

}  // namespace webrelay
