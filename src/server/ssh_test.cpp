/*
 * Both tests call Fatal with errors like those of a failed connection. The first checks the
 * message, kind and detail each phrase leads to; the second checks which texts and fields must
 * come through untouched.
 */
#include "server/ssh.h"

#include <gtest/gtest.h>

#include "server/error_details.h"

namespace ravlin::server {
namespace {

TEST(Fatal, KnownPhrasesGiveShortMessages) {
  // Puts the phrase deep inside a longer text, as it must be found anywhere and not just at the
  // start.
  const std::string prefix =
      "error during connect: Get \"http://docker.invalid/v1.41/info\": command [ssh ...] has "
      "exited with exit status 255, please make sure the URL is valid, and Docker 18.09 or later "
      "is installed on the remote host: stderr=";
  using base::ErrorKind;
  struct Case {
    std::string stderr_text;
    std::string want;
    ErrorKind kind;
    // Rows that leave it out expect an error without a detail.
    const base::ErrorDetail* detail = nullptr;
  };
  // The last row has its phrases in reverse order: "Permission denied" comes first in the text,
  // yet the host key wins, so the table's order decides and not the position.
  const std::vector<Case> cases = {
      {"Host key verification failed.\r\n", "SSH host key verification failed for tb-one",
       ErrorKind::kUnauthenticated, &kHostKey},
      {"ssh: Could not resolve hostname nonexistent.invalid: Name or service not known\r\n",
       "could not resolve hostname for tb-one", ErrorKind::kNotFound, &kNoSuchServer},
      {"ssh: connect to host 10.0.0.1 port 22: Connection timed out\r\n",
       "connection timed out for tb-one", ErrorKind::kTimeout},
      {"root@127.0.0.1: Permission denied (publickey).\r\n",
       "ssh auth: permission denied for tb-one", ErrorKind::kUnauthenticated},
      {"ssh: connect to host 10.0.0.1 port 22: Network is unreachable\r\n",
       "unable to connect to tb-one, network is unreachable?", ErrorKind::kOther},
      // The first row of the table wins over later ones.
      {"Connection timed out; Permission denied", "connection timed out for tb-one",
       ErrorKind::kTimeout},
      {"Permission denied; Host key verification failed.",
       "SSH host key verification failed for tb-one", ErrorKind::kUnauthenticated, &kHostKey},
  };
  for (const auto& c : cases) {
    // Names the input when a check in the loop fails.
    SCOPED_TRACE(c.stderr_text);
    base::Error got = Fatal("tb-one", base::Error{prefix + c.stderr_text});
    EXPECT_EQ(got.Text(), c.want);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.detail, c.detail);
  }
}

TEST(Fatal, OtherErrorsPassUnchanged) {
  // Three of these match no row: one differs in case, one lacks the full stop, one is empty. The
  // refused connection does match, but its row has no message, so its text stays as well.
  for (std::string text : {"ssh: connect to host 127.0.0.1 port 2: Connection refused",
                           "permission denied", "Host key verification failed", ""}) {
    // The 2 is the errno, which would be lost if Fatal built a new error here.
    base::Error err{text, 2};
    base::Error got = Fatal("tb-one", err);
    EXPECT_EQ(got.Text(), text);
    EXPECT_EQ(got.sys_errno, 2);
  }
  // A refused connection keeps ssh's words and says what it is.
  base::Error refused =
      Fatal("tb-one", base::Error{"ssh: connect to host 127.0.0.1 port 2: Connection refused"});
  // For this phrase only the kind and the detail are set.
  EXPECT_EQ(refused.kind, base::ErrorKind::kUnavailable);
  EXPECT_TRUE(refused.Is(kRefused));
}

}  // namespace
}  // namespace ravlin::server
