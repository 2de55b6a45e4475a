// The manager's routes and the view names the core and the restart button use for them.

export function routeOf(view) {
  if (view === "settings") return { name: "settings" };
  if (view === "quiz") return { name: "quiz" };
  if (typeof view === "string" && view.startsWith("book")) {
    const colon = view.indexOf(":");
    const bookId = colon >= 0 ? view.slice(colon + 1) : "";
    return bookId ? { name: "book", bookId } : { name: "book" };
  }
  return null;
}

export function viewName(route) {
  if (route.name === "settings") return "settings";
  if (route.name === "quiz") return "quiz";
  if (route.name === "book") return route.bookId ? "book:" + route.bookId : "book";
  return "decks";
}
