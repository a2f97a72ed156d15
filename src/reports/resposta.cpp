/*
 * Reads relato, repetido and message from a report answer, each only when it has the expected JSON
 * type; any other value leaves that member at its default.
 */
#include "reports/resposta.hpp"

#include <rapidjson/document.h>

#include "util/json_dom.hpp"

namespace vl {

RespostaRelato ler_resposta_relato(std::string_view body) {
  RespostaRelato r;
  rapidjson::Document d;
  // A body that is not a JSON object gives every member its default.
  if (!json::parse_document(d, body) || !d.IsObject()) return r;
  if (auto v = d.FindMember("relato"); v != d.MemberEnd() && v->value.IsInt64()) r.relato = v->value.GetInt64();
  if (auto v = d.FindMember("repetido"); v != d.MemberEnd() && v->value.IsBool()) r.repetido = v->value.GetBool();
  if (auto v = d.FindMember("message"); v != d.MemberEnd() && v->value.IsString())
    r.message.assign(v->value.GetString(), v->value.GetStringLength());
  return r;
}

}  // namespace vl
