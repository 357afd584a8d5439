// BCP 47 language tags: the well-formedness check and the canonical letter case (language and extension
// subtags lower case, script title case, region upper case), as the translation node sends and reports
// tags.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::nodes::cognitive {

// The tag in canonical case, "_" accepted as "-". Fails with "language: tag is not well-formed" for an
// empty text or one that does not follow the tag grammar (language, extended languages, script, region,
// variants, extensions, private use; grandfathered tags are not accepted).
Result<std::string> ParseLanguageTag(std::string_view text);

}  // namespace kv::nodes::cognitive
