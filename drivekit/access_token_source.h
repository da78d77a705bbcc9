#pragma once

#include <string>

namespace drivekit {

// Where bearer tokens come from. With `forceRefresh` false the token is fit for use now; with true a
// new one is obtained even though the current one has not expired. Fails with SignedOutError when no
// usable tokens remain.
class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    virtual std::string accessToken(bool forceRefresh) = 0;
};

} // namespace drivekit
