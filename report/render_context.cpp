/*
 * Builds the context of one render and looks processors up in it; with no described devices the
 * map is empty and lookups give null.
 */
#include "report/render_context.h"

namespace ks::report {

RenderContext RenderContext::of(const Json& record, std::optional<std::string> sharedName) {
  RenderContext ctx;
  if (hasDevices(record)) ctx.units = unitByTarget(record);
  ctx.sharedName = std::move(sharedName);
  return ctx;
}

const Unit* RenderContext::unitOf(const Json& targetId) const {
  if (units.empty() || !targetId.isString()) return nullptr;
  return findUnit(units, targetId.asString());
}

}  // namespace ks::report
