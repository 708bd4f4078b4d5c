#include "http/https_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "sdk_log.h"
#include "tls_trust.h"

namespace {

std::once_flag g_curl_once;

struct collect_t {
  https_reply_t* p_reply;
  size_t n_max;
};

size_t collect(char* p_data, size_t n_size, size_t n_count, void* p_user) {
  const collect_t* p_collect = static_cast<const collect_t*>(p_user);
  https_reply_t* p_reply = p_collect->p_reply;
  const size_t n = n_size * n_count;
  if (p_reply->str_body.size() + n > p_collect->n_max) {
    p_reply->b_whole = false;
    return 0;  // ends the transfer: a reply this long is none of the platform's
  }
  p_reply->str_body.append(p_data, n);
  return n;
}

struct transfer_ctx {
  const https_request_t* p_req;
  https_reply_t* p_reply;
  long long n_sunk;  // body bytes written to the sink
};

size_t to_sink(char* p_data, size_t n_size, size_t n_count, void* p_user) {
  transfer_ctx* p_ctx = static_cast<transfer_ctx*>(p_user);
  const size_t n = n_size * n_count;
  const long long n_max = p_ctx->p_req->n_sink_max;
  if (n_max > 0 && p_ctx->n_sunk + static_cast<long long>(n) > n_max) {
    p_ctx->p_reply->b_whole = false;
    return 0;  // ends the transfer: more than the sink may take
  }
  p_ctx->n_sunk += static_cast<long long>(n);
  if (std::fwrite(p_data, 1, n, p_ctx->p_req->p_sink) != n) {
    p_ctx->p_reply->b_sink_failed = true;
    return 0;
  }
  return n;
}

int on_progress(void* p_user, curl_off_t n_dl_total, curl_off_t n_dl_now, curl_off_t, curl_off_t) {
  const https_request_t* p_req = static_cast<transfer_ctx*>(p_user)->p_req;
  return p_req->progress(static_cast<long>(n_dl_total), static_cast<long>(n_dl_now)) ? 0 : 1;
}

// The form's parts, or null when one of them cannot be built (a file that
// cannot be read included).
curl_mime* build_form(CURL* p_curl, const std::vector<https_form_part_t>& parts) {
  curl_mime* p_mime = curl_mime_init(p_curl);
  if (p_mime == nullptr) return nullptr;
  for (const https_form_part_t& part : parts) {
    curl_mimepart* p_part = curl_mime_addpart(p_mime);
    bool b_ok = p_part != nullptr && curl_mime_name(p_part, part.str_name.c_str()) == CURLE_OK;
    if (b_ok && !part.str_file.empty()) {
      FILE* p_probe = std::fopen(part.str_file.c_str(), "rb");
      b_ok = p_probe != nullptr;
      if (p_probe) std::fclose(p_probe);
      b_ok = b_ok && curl_mime_filedata(p_part, part.str_file.c_str()) == CURLE_OK &&
             curl_mime_filename(p_part, part.str_file_name.c_str()) == CURLE_OK;
    } else if (b_ok) {
      b_ok = curl_mime_data(p_part, part.str_value.data(), part.str_value.size()) == CURLE_OK;
    }
    if (!b_ok) {
      curl_mime_free(p_mime);
      return nullptr;
    }
  }
  return p_mime;
}

}  // namespace

std::string https_scheme(const std::string& str_url) {
  const size_t n_pos = str_url.find("://");
  if (n_pos == std::string::npos) return "";
  std::string str_scheme = str_url.substr(0, n_pos);
  for (char c : str_scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  std::transform(str_scheme.begin(), str_scheme.end(), str_scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return str_scheme;
}

long https_perform(const https_request_t& st_req, https_reply_t* p_reply) {
  https_reply_t st_local;
  https_reply_t* p_out = p_reply ? p_reply : &st_local;
  *p_out = https_reply_t();
  const std::string str_scheme = https_scheme(st_req.str_url);
  const bool b_scheme_ok =
      str_scheme.empty() || str_scheme == "https" || (!st_req.b_https_only && str_scheme == "http");
  if (!b_scheme_ok) {
    LOGE(LOG_TCP, "address scheme \"%s\" refused, nothing sent", str_scheme.c_str());
    return 0;
  }
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* p_curl = curl_easy_init();
  if (p_curl == nullptr) return 0;
  curl_mime* p_mime = nullptr;
  if (!st_req.form.empty()) {
    p_mime = build_form(p_curl, st_req.form);
    if (p_mime == nullptr) {
      LOGE(LOG_TCP, "form not built (a part cannot be read), nothing sent");
      curl_easy_cleanup(p_curl);
      return 0;
    }
  }
  transfer_ctx st_ctx{&st_req, p_out, 0};
  collect_t st_collect = {p_out, st_req.n_reply_max};
  curl_slist* p_headers = nullptr;
  for (const std::string& h : st_req.headers) p_headers = curl_slist_append(p_headers, h.c_str());

  const char* p_protocols = st_req.b_https_only ? "https" : "http,https";
  curl_easy_setopt(p_curl, CURLOPT_URL, st_req.str_url.c_str());
  curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, p_protocols);
  curl_easy_setopt(p_curl, CURLOPT_REDIR_PROTOCOLS_STR, p_protocols);
  curl_easy_setopt(p_curl, CURLOPT_DEFAULT_PROTOCOL, "https");
  curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, st_req.b_follow_redirects ? 1L : 0L);
  // A peer that redirects for ever would be asked again until the time-out.
  curl_easy_setopt(p_curl, CURLOPT_MAXREDIRS, static_cast<long>(HTTPS_REDIRECTS_MAX));
  curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string str_ca = tls_ca_file_at(st_req.p_ca_setting);
  if (!str_ca.empty()) curl_easy_setopt(p_curl, CURLOPT_CAINFO, str_ca.c_str());
  if (st_req.n_connect_timeout_s > 0) curl_easy_setopt(p_curl, CURLOPT_CONNECTTIMEOUT, st_req.n_connect_timeout_s);
  if (st_req.n_timeout_s > 0) curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, st_req.n_timeout_s);
  if (st_req.n_low_speed_time_s > 0) {
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_TIME, st_req.n_low_speed_time_s);
  }
  if (p_mime != nullptr) {
    curl_easy_setopt(p_curl, CURLOPT_MIMEPOST, p_mime);
  } else if (st_req.str_method != "GET") {
    // The body goes with every such request, an empty one with length 0.
    curl_easy_setopt(p_curl, CURLOPT_CUSTOMREQUEST, st_req.str_method.c_str());
    curl_easy_setopt(p_curl, CURLOPT_POST, 1L);
    curl_easy_setopt(p_curl, CURLOPT_POSTFIELDS, st_req.str_body.c_str());
    curl_easy_setopt(p_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(st_req.str_body.size()));
  } else {
    curl_easy_setopt(p_curl, CURLOPT_CUSTOMREQUEST, st_req.str_method.c_str());
    curl_easy_setopt(p_curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(p_curl, CURLOPT_HTTPHEADER, p_headers);
  if (st_req.p_sink != nullptr) {
    // A declared length over the bound ends the transfer before any body.
    if (st_req.n_sink_max > 0)
      curl_easy_setopt(p_curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(st_req.n_sink_max));
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, to_sink);
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, &st_ctx);
  } else {
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, &st_collect);
  }
  if (st_req.progress) {
    curl_easy_setopt(p_curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(p_curl, CURLOPT_XFERINFODATA, &st_ctx);
    curl_easy_setopt(p_curl, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode e_res = curl_easy_perform(p_curl);
  p_out->n_curl = static_cast<int>(e_res);
  long n_status = 0;
  curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_status);
  if (e_res == CURLE_FILESIZE_EXCEEDED) p_out->b_whole = false;
  // A status line alone is no answer: only a completed transfer has one.
  // The exception is a reply cut at n_reply_max (b_whole false).
  const bool b_cut_reply = st_req.p_sink == nullptr && !p_out->b_whole;
  if (e_res != CURLE_OK && !b_cut_reply) n_status = 0;
  p_out->n_status = n_status;
  curl_slist_free_all(p_headers);
  curl_easy_cleanup(p_curl);
  curl_mime_free(p_mime);
  return n_status;
}
