/*
 * Makes, keeps and remakes provider values. A read goes through valueOf to elementOf, which gives
 * each provider one Element with its factory, and on to build when that element has no value yet.
 * While the factory runs, its Ref records what it watches. A later change follows those links:
 * replace stores the new value, tells the listeners and has dependencyChanged invalidate the
 * dependents, which leads back to replace for them. The order stamped by build decides the
 * sequence of remaking and of disposal.
 */
#include "ui/providers.h"

#include <algorithm>

namespace ksui {

Container::Container(std::vector<Override> overrides) {
  for (auto& o : overrides) overrides_[o.provider] = std::move(o);
}

Container::~Container() { dispose(); }

// Makes the element but no value, so its order stays 0 until build. Elements are held by pointer,
// so references to them stay good when the map grows.
Element& Container::elementOf(const ProviderBase& p) {
  if (disposed_) throw std::logic_error("provider container used after dispose: " + p.name());
  auto it = elements_.find(&p);
  if (it != elements_.end()) return *it->second;
  auto e = std::make_unique<Element>();
  e->provider = &p;
  auto o = overrides_.find(&p);
  e->create = o != overrides_.end() ? o->second.factory : p.factory();
  e->equal = p.equality();
  return *elements_.emplace(&p, std::move(e)).first->second;
}

const Erased& Container::valueOf(const ProviderBase& p) {
  Element& e = elementOf(p);
  if (!e.value) build(e);
  return e.value;
}

void Container::build(Element& e) {
  // A factory that reads its own provider, directly or through others, comes back here before a
  // value is stored.
  if (e.building) throw std::logic_error("provider depends on itself: " + e.provider->name());
  e.building = true;
  Ref ref(*this, e);
  try {
    Erased v = e.create(ref);
    e.building = false;
    e.value = std::move(v);
    e.order = nextOrder_++;  // dependencies finish first, so they are disposed last
  } catch (...) {
    // A failed build leaves no value, so the next read fails the same way.
    e.building = false;
    throw;
  }
}

void Container::teardown(Element& e) {
  auto disposers = std::move(e.disposers);
  e.disposers.clear();
  for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) (*it)();
  // The next run of the factory records its links anew, so a provider it no longer watches stops
  // remaking it.
  e.dependencies.clear();
}

void Container::watchFrom(Element& dependent, const ProviderBase& dependency) {
  Element& dep = elementOf(dependency);
  if (std::find(dependent.dependencies.begin(), dependent.dependencies.end(), &dep) == dependent.dependencies.end())
    dependent.dependencies.push_back(&dep);
}

void Container::replace(Element& e, Erased next) {
  if (disposed_) return;
  Erased previous = std::move(e.value);
  e.value = std::move(next);
  // Without an equality, every replacement counts as a change.
  if (previous && e.equal && e.equal(previous.get(), e.value.get())) return;
  // The value now, at each call: a listener may have replaced it again.
  e.listeners.forEach([&](const auto& fn) { fn(previous.get(), e.value.get()); });
  dependencyChanged(e);
}

void Container::dependencyChanged(Element& changed) {
  std::vector<Element*> dependents;
  // Collected before any is remade, since a factory may add elements and upset a walk over the
  // map.
  for (auto& [p, e] : elements_)
    if (std::find(e->dependencies.begin(), e->dependencies.end(), &changed) != e->dependencies.end())
      dependents.push_back(e.get());
  std::sort(dependents.begin(), dependents.end(), [](Element* a, Element* b) { return a->order < b->order; });
  for (Element* d : dependents) invalidate(*d->provider);
}

void Container::invalidate(const ProviderBase& p) {
  auto it = elements_.find(&p);
  if (it == elements_.end() || !it->second->value) return;
  Element& e = *it->second;
  teardown(e);
  Ref ref(*this, e);
  e.building = true;
  Erased next;
  try {
    next = e.create(ref);
  } catch (...) {
    e.building = false;
    // Makes the next read build again instead of giving the stale value.
    e.value.reset();
    throw;
  }
  e.building = false;
  replace(e, std::move(next));
}

void Container::updateOverrides(std::vector<Override> overrides) {
  std::vector<const ProviderBase*> changed;
  for (auto& o : overrides) {
    changed.push_back(o.provider);
    // Stored before the loop below runs factories, so an element first made there already gets its
    // new one. Providers not listed keep their earlier override.
    overrides_[o.provider] = std::move(o);
  }
  for (const ProviderBase* p : changed) {
    auto it = elements_.find(p);
    if (it == elements_.end()) continue;
    it->second->create = overrides_[p].factory;
    invalidate(*p);
  }
}

Subscription Container::addListener(const ProviderBase& p, std::function<void(const void*, const void*)> fn) {
  return elementOf(p).listeners.add(std::move(fn));
}

void Container::dispose() {
  if (disposed_) return;
  std::vector<Element*> all;
  for (auto& [p, e] : elements_) all.push_back(e.get());
  std::sort(all.begin(), all.end(), [](Element* a, Element* b) { return a->order > b->order; });
  for (Element* e : all) {
    e->listeners.clear();
    teardown(*e);
  }
  // Set after the disposers, which may still read, and before the elements go, so that a late
  // setState returns at once in replace.
  disposed_ = true;
  elements_.clear();
}

}  // namespace ksui
