// The provider container: lazily made shared values of the app's state, with overrides for a scope.
//
//   Provider<T>          a value made on first read by a factory; a factory that watches other providers
//                        is made again (computed) whenever one of them changes.
//   NotifierProvider<N>  holds a notifier N (derived from Notifier<T>) whose immutable state is replaced
//                        whole through setState; readers see the state, notifier() gives N.
//   Provider<T>::failing a provider that must be overridden: reading it throws UnimplementedError.
//
// Listeners are told of a change only when the new value differs (operator== where T has one).
// Everything here runs on the UI thread; nothing is locked.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/listeners.h"

namespace ksui {

class UnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class Container;
class Ref;
struct Element;

using Erased = std::shared_ptr<const void>;
using ErasedFactory = std::function<Erased(Ref&)>;
using ErasedEqual = std::function<bool(const void*, const void*)>;

class ProviderBase {
 public:
  explicit ProviderBase(std::string name) : name_(std::move(name)) {}
  virtual ~ProviderBase() = default;
  const std::string& name() const { return name_; }
  virtual ErasedFactory factory() const = 0;
  virtual ErasedEqual equality() const = 0;

 private:
  std::string name_;
};

template <typename T>
ErasedEqual equalityOf() {
  if constexpr (std::equality_comparable<T>) {
    return [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); };
  } else {
    return {};
  }
}

// One replacement of a provider for the whole container.
struct Override {
  const ProviderBase* provider = nullptr;
  ErasedFactory factory;
};

template <typename T>
class Provider : public ProviderBase {
 public:
  using Factory = std::function<T(Ref&)>;
  Provider(std::string name, Factory f) : ProviderBase(std::move(name)), factory_(std::move(f)) {}
  // A provider whose default fails with the given message until a scope overrides it.
  static Provider failing(std::string name, std::string message) {
    return Provider(std::move(name), [message](Ref&) -> T { throw UnimplementedError(message); });
  }
  Override overrideWithValue(T value) const {
    auto shared = std::make_shared<const T>(std::move(value));
    return {this, [shared](Ref&) -> Erased { return shared; }};
  }
  Override overrideWith(Factory f) const {
    return {this, [f](Ref& ref) -> Erased { return std::make_shared<const T>(f(ref)); }};
  }
  ErasedFactory factory() const override {
    return [f = factory_](Ref& ref) -> Erased { return std::make_shared<const T>(f(ref)); };
  }
  ErasedEqual equality() const override { return equalityOf<T>(); }

 private:
  Factory factory_;
};

// Base of the state holders of notifier providers. build() gives the first state.
template <typename T>
class Notifier {
 public:
  using State = T;
  virtual ~Notifier() = default;
  virtual T build(Ref& ref) = 0;
  const T& state() const { return *state_; }
  // Replaces the state whole and tells the listeners when it changed.
  void setState(T next);

 private:
  friend class Container;
  template <typename N> friend class NotifierProvider;
  std::shared_ptr<const T> state_;
  Container* container_ = nullptr;
  Element* element_ = nullptr;
};

template <typename N>
class NotifierProvider : public ProviderBase {
 public:
  using State = typename N::State;
  NotifierProvider(std::string name, std::function<std::unique_ptr<N>()> make)
      : ProviderBase(std::move(name)), make_(std::move(make)) {}
  Override overrideWith(std::function<std::unique_ptr<N>()> make) const { return {this, factoryOf(make)}; }
  ErasedFactory factory() const override { return factoryOf(make_); }
  ErasedEqual equality() const override { return equalityOf<State>(); }

 private:
  static ErasedFactory factoryOf(std::function<std::unique_ptr<N>()> make);
  std::function<std::unique_ptr<N>()> make_;
};

struct Element {
  const ProviderBase* provider = nullptr;
  ErasedFactory create;
  ErasedEqual equal;
  Erased value;
  std::shared_ptr<void> notifier;                  // notifier providers: the N object
  std::vector<Element*> dependencies;
  std::vector<std::function<void()>> disposers;
  Listeners<const void* /*previous*/, const void* /*next*/> listeners;
  uint64_t order = 0;
  bool building = false;
};

class Container {
 public:
  explicit Container(std::vector<Override> overrides = {});
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  template <typename T>
  const T& read(const Provider<T>& p) { return *static_cast<const T*>(valueOf(p).get()); }
  template <typename N>
  const typename N::State& read(const NotifierProvider<N>& p) {
    return *static_cast<const typename N::State*>(valueOf(p).get());
  }
  template <typename N>
  N& notifier(const NotifierProvider<N>& p) {
    valueOf(p);
    return *static_cast<N*>(elementOf(p).notifier.get());
  }

  // What read(p) gives for a provider P.
  template <typename P>
  using ValueOf = std::remove_cvref_t<decltype(std::declval<Container&>().read(std::declval<const P&>()))>;

  // Calls onChange(previous, next) after each change; with fireImmediately also once now (previous null).
  // onChange is any callable of (const T* previous, const T& next).
  template <typename P, typename F>
  Subscription listen(const P& p, F onChange, bool fireImmediately = false) {
    using T = ValueOf<P>;
    const T& now = read(p);
    if (fireImmediately) onChange(static_cast<const T*>(nullptr), now);
    return addListener(p, [onChange = std::move(onChange)](const void* prev, const void* next) {
      onChange(static_cast<const T*>(prev), *static_cast<const T*>(next));
    });
  }
  // Like listen, but on the value select(value) derives; called only when the derived value changes.
  template <typename P, typename Select, typename F>
  Subscription listenSelect(const P& p, Select select, F onChange, bool fireImmediately = false) {
    using T = ValueOf<P>;
    using S = std::remove_cvref_t<std::invoke_result_t<Select&, const T&>>;
    auto last = std::make_shared<S>(select(read(p)));
    if (fireImmediately) onChange(static_cast<const S*>(nullptr), *last);
    return addListener(p, [select = std::move(select), onChange = std::move(onChange), last](const void*, const void* next) {
      S derived = select(*static_cast<const T*>(next));
      if (derived == *last) return;
      S previous = std::exchange(*last, std::move(derived));
      onChange(&previous, *last);
    });
  }

  // Makes the provider's value again (its disposers run first) and tells listeners when it changed.
  void invalidate(const ProviderBase& p);
  // Replaces the overrides: value overrides that changed are applied and their listeners told.
  void updateOverrides(std::vector<Override> overrides);
  // Runs every disposer, newest provider first; reading afterwards is an error.
  void dispose();
  bool disposed() const { return disposed_; }
  bool exists(const ProviderBase& p) const { return elements_.count(&p) > 0; }

  // Used by notifiers and refs.
  void replace(Element& e, Erased next);
  Element& elementOf(const ProviderBase& p);
  const Erased& valueOf(const ProviderBase& p);
  void watchFrom(Element& dependent, const ProviderBase& dependency);

 private:
  Subscription addListener(const ProviderBase& p, std::function<void(const void*, const void*)> fn);
  void build(Element& e);
  void teardown(Element& e);
  void dependencyChanged(Element& changed);

  std::unordered_map<const ProviderBase*, Override> overrides_;
  std::unordered_map<const ProviderBase*, std::unique_ptr<Element>> elements_;
  uint64_t nextOrder_ = 0;
  bool disposed_ = false;
};

// What a provider's factory gets: read or watch other providers, and register disposers.
class Ref {
 public:
  Ref(Container& c, Element& self) : container_(c), self_(self) {}
  template <typename P>
  const auto& watch(const P& p) {
    container_.watchFrom(self_, p);
    return container_.read(p);
  }
  template <typename P>
  const auto& read(const P& p) { return container_.read(p); }
  void onDispose(std::function<void()> fn) { self_.disposers.push_back(std::move(fn)); }
  Container& container() { return container_; }
  Element& element() { return self_; }

 private:
  Container& container_;
  Element& self_;
};

template <typename T>
void Notifier<T>::setState(T next) {
  auto shared = std::make_shared<const T>(std::move(next));
  state_ = shared;
  if (container_ && element_) container_->replace(*element_, shared);
}

template <typename N>
ErasedFactory NotifierProvider<N>::factoryOf(std::function<std::unique_ptr<N>()> make) {
  return [make](Ref& ref) -> Erased {
    // The element keeps the notifier; its state is what readers see.
    std::shared_ptr<N> n = make();
    n->container_ = &ref.container();
    n->element_ = &ref.element();
    ref.element().notifier = n;
    n->state_ = std::make_shared<const State>(n->build(ref));
    return n->state_;
  };
}

}  // namespace ksui
