// The manager window's bridge object: a function for each of the manager's methods, whose
// names the program declares before this script (`managerMethods`), and the page commands.
{
  const files = new Map();
  let nextToken = 1;
  const api = {};
  for (const name of managerMethods) {
    api[name] = (...args) => window.__zv.call("zv:" + name, ...args);
  }
  api.pdfAsset = (kind, filename) =>
    window.__zv.invoke("pdf_asset", { kind, filename }).then((bytes) => new Uint8Array(bytes));
  api.readXlsx = (bytes) => {
    if (!(bytes instanceof Uint8Array)) {
      return Promise.resolve({ ok: false, reason: "broken", message: "读取文件失败。" });
    }
    return window.__zv.invoke("read_xlsx", bytes);
  };
  api.pathForFile = (file) => {
    if (!(file instanceof File)) return "";
    const token = "zv-file:" + nextToken;
    nextToken += 1;
    files.set(token, file);
    return token;
  };
  api.importBook = async (file) => {
    const dropped = typeof file === "string" ? files.get(file) : undefined;
    if (!dropped) return window.__zv.call("zv:importBook");
    files.delete(file);
    let bytes;
    try {
      bytes = new Uint8Array(await dropped.arrayBuffer());
    } catch (_) {
      return { ok: false, reason: "unreadable", message: "读不了这个文件。" };
    }
    return window.__zv.invoke("import_book", bytes, {
      headers: { "x-file-name": encodeURIComponent(dropped.name) },
    });
  };
  // A file dragged onto the window from another program, as the program read it.
  api.droppedFile = async (token, name) => {
    const bytes = await window.__zv.invoke("dropped_file", { token });
    return new File([bytes], name);
  };
  api.onEvent = (callback) => window.__zv.on("zv:event", callback);
  Object.defineProperty(window, "api", {
    value: Object.freeze(api),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
