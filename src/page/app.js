"use strict";

// The launcher's page: the main screen, the settings page and the add-on catalogue. Everything it
// shows comes from the program's commands and from the "progress" event; it keeps no data of its own.
// What the page holds between two events is the one `state` object below: the calls change it,
// and the render functions draw the page from it.

const bridge = window.tolvek;
const invoke = bridge.invoke.bind(bridge);
const listen = bridge.listen.bind(bridge);
const currentWindow = bridge.window;

const $ = (id) => document.getElementById(id);
const playButton = $("play");
const playText = $("play-text");
const progressText = $("p-text");
const progressFill = $("p-fill");
const settingsPage = $("settings");
const addonsPage = $("addons");
const mem = $("mem");
const setWindow = $("set-window");
const setJoin = $("set-join");
const setAfter = $("set-after");
const folderButtons = Array.from(document.querySelectorAll("[data-folder]"));
const prismButton = $("prism");
const shopMain = $("shop-main");
const shopList = $("shop-list");
const shopPage = $("shop-page");
const shopTabs = $("shop-tabs");

// The memory slider's numbers, in MB.
const memoryLimits = Object.freeze({
  // The slider's least value, where its ticks start.
  floor: 4096,
  // Less is little for GTNH.
  enough: 6144,
  // More rarely makes the game faster.
  plenty: 10240,
  // More than this share of the PC's memory leaves too little to the system and other programs.
  pcShare: 0.65,
});

const KINDS = Object.freeze({ shaderpacks: "Шейдеры", resourcepacks: "Ресурспаки" });
const ALL = "Все";
const MINE = "Установленные";

const state = {
  // ---- Main screen and settings ----
  // A prepare step or the add-on queue runs; each starts only while it is false.
  busy: false,
  installed: false,
  notice: "",
  skipUpdate: false,
  // A check failed on an installed game since the last get_info: the main button says that it
  // plays without one.
  checkFailed: false,
  // The settings as last stored.
  choices: null,
  pc: { installed: 0, advised: 8192 },
  // The end of the chain of settings saves.
  saving: Promise.resolve(),
  // What the progress line shows.
  progress: { text: "", done: 0, total: 0 },

  // ---- Add-on catalogue and job queue ----
  packs: [],
  tab: ALL,
  // The id of the add-on whose page is open, or null for the list.
  opened: null,
  // The running job and those waiting: { id, on, percent }.
  job: null,
  queue: [],
  // The failure text of each add-on whose last job failed.
  failed: new Map(),
  // Where the list was scrolled when an add-on's page opened.
  listScroll: 0,
};

// ---- Texts ----

// A rejected command carries its text; anything else thrown here is shown by its message.
function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function mb(bytes) {
  const value = bytes / 1048576;
  return bytes > 1073741824 ? value.toFixed(0) : value.toFixed(1);
}

function gb(megabytes) {
  return (megabytes / 1024).toFixed(1).replace(".0", "").replace(".", ",") + " ГБ";
}

function make(tag, classes, text, parent) {
  const element = document.createElement(tag);
  if (classes) element.className = classes;
  if (text !== undefined && text !== null && text !== "") element.textContent = String(text);
  if (parent) parent.appendChild(element);
  return element;
}

// ---- Main screen: rendering ----

function showPage(name) {
  for (const [key, page] of [["settings", settingsPage], ["addons", addonsPage]]) {
    page.hidden = !(key === name && page.hidden);
  }
}

function setProgress(text, done, total) {
  state.progress = { text, done, total };
  renderProgress();
}

function renderProgress() {
  const { text, done, total } = state.progress;
  progressText.textContent = text;
  if (total > 0) {
    progressFill.classList.remove("busy");
    progressFill.style.width = Math.min(100, (done / total) * 100).toFixed(1) + "%";
  } else {
    progressFill.classList.add("busy");
  }
}

function renderPlayLabel() {
  let label = state.installed ? "ИГРАТЬ" : "УСТАНОВИТЬ";
  if (state.installed && state.checkFailed) label = "БЕЗ ОБНОВЛЕНИЯ";
  playText.textContent = label;
}

// The main button waits while a job runs.
function renderBusy() {
  playButton.disabled = state.busy;
}

function renderInstalledControls() {
  $("open-addons").hidden = !state.installed;
  for (const button of folderButtons) button.disabled = !state.installed;
  prismButton.disabled = !state.installed;
}

function renderNews(news) {
  const box = $("news-list");
  box.replaceChildren();
  if (!Array.isArray(news) || news.length === 0) {
    make("div", "muted", "Новостей пока нет.", box);
    return;
  }
  for (const entry of news) {
    const item = make("div", "news-item", "", box);
    make("div", "date", entry.date, item);
    make("div", "title", entry.title, item);
    make("div", "text", entry.text, item);
  }
}

function renderServer(status) {
  const online = status.online === true;
  $("srv-dot").className = "status-dot " + (online ? "on" : "off");
  $("srv-state").textContent = online ? "онлайн · " + (status.version || "GTNH") : "не отвечает";
  $("srv-ping").textContent = online ? status.ping_ms + " мс" : "";
  $("srv-count").textContent = online ? status.players + "/" + status.max : "–";
  const names = $("srv-names");
  names.replaceChildren();
  for (const name of Array.isArray(status.names) ? status.names : []) make("span", "", name, names);
}

// ---- Main screen: calls ----

async function refreshInfo() {
  const info = await invoke("get_info");
  state.installed = info.installed === true;
  state.checkFailed = false;
  renderPlayLabel();
  renderSettings(info);
  $("about").textContent = "TOLVEK " + info.launcher_version + " · " + info.home;
  renderNews(info.news);
  renderAddons(info.addons);
  renderInstalledControls();
  if (!state.installed) setProgress("Нажми «Установить»: скачаю Prism, Java и GTNH (около 1 ГБ).", 0, 1);
  return info;
}

async function refreshServer() {
  let status;
  try {
    status = await invoke("server_status");
  } catch {
    $("srv-state").textContent = "адрес сервера появится после проверки";
    return;
  }
  renderServer(status);
}

function setBusy(busy) {
  state.busy = busy;
  renderBusy();
}

// The progress line after a successful check: its notice, else what it did, else that all is in
// line.
function checkLine(result) {
  if (result.notice) return result.notice;
  const pieces = [];
  if (result.installed.length > 0) pieces.push("установлено: " + result.installed.join(", "));
  if (result.updated_files !== 0) pieces.push("обновлено файлов: " + result.updated_files);
  if (result.removed_files !== 0) pieces.push("удалено старых: " + result.removed_files);
  return pieces.length > 0 ? "Готово: " + pieces.join(", ") : "Всё актуально";
}

// The check of an installed game failed: until one succeeds, the main button plays without one.
function showCheckFailure(text) {
  setProgress("Ошибка: " + text, 0, 1);
  if (!state.installed) return;
  state.skipUpdate = true;
  state.checkFailed = true;
  renderPlayLabel();
}

// The page's prepare step; whether it succeeded. The add-on jobs ordered meanwhile start when it
// ends.
async function prepare() {
  setBusy(true);
  setProgress("Проверяю…", 0, 0);
  try {
    const result = await invoke("prepare");
    state.skipUpdate = false;
    state.notice = result.notice;
    await refreshInfo();
    setProgress(checkLine(result), 1, 1);
    refreshServer();
    return true;
  } catch (error) {
    showCheckFailure(errorText(error));
    return false;
  } finally {
    setBusy(false);
    runQueue();
  }
}

async function pressPlay() {
  if (state.busy) return;
  const firstInstallation = !state.installed;
  if (!(state.skipUpdate && state.installed)) {
    if (!(await prepare())) return;
  }
  if (firstInstallation) return;
  setProgress(state.notice
    ? state.notice + " Игра запускается."
    : "Запускаю игру через Prism… При первом запуске он попросит войти в Microsoft.", 1, 1);
  try {
    await invoke("play");
  } catch (error) {
    setProgress("Ошибка: " + errorText(error), 0, 1);
  }
}

// ---- Settings ----

// The slider's position of `value` in percent, from its least value to `max`.
function memoryShare(value, max, whenNoRoom) {
  const floor = memoryLimits.floor;
  return max > floor ? ((value - floor) / (max - floor)) * 100 : whenNoRoom;
}

// A tick every gigabyte, or every two on a wide slider.
function memoryTickStep(max) {
  return max > 12288 ? 2048 : 1024;
}

function renderSettings(info) {
  state.choices = info.settings;
  state.pc = { installed: info.ram_mb, advised: info.good_memory };
  const { choices, pc } = state;
  // The maximum first, so that the value is not held to the previous maximum.
  mem.max = String(info.max_memory);
  mem.value = String(choices.memory_mb);
  $("mem-pc").textContent = pc.installed !== 0
    ? "В этом ПК " + gb(pc.installed) + ", советуем игре " + gb(pc.advised)
    : "Советуем " + gb(pc.advised);

  const marks = $("mem-marks");
  marks.replaceChildren();
  const max = info.max_memory;
  for (let m = memoryLimits.floor; m <= max; m += memoryTickStep(max)) {
    const mark = make("span", "", String(Math.floor(m / 1024)), marks);
    mark.style.left = memoryShare(m, max, 0) + "%";
  }

  const stored = choices.window;
  if (stored && !Array.from(setWindow.options).some((option) => option.value === stored)) {
    const option = make("option", "", stored.replace("x", " × "), setWindow);
    option.value = stored;
  }
  setWindow.value = stored;
  setJoin.checked = choices.join_server === true;
  setAfter.value = choices.after_start;
  paintMemory();
}

// The advice on the slider's value: its look and its text.
function memoryAdvice(value) {
  const { pc } = state;
  if (value < memoryLimits.enough && value >= pc.advised) {
    return ["warn", "Для этого ПК больше не советуем, но GTNH может тормозить."];
  }
  if (value < memoryLimits.enough) return ["warn", "Мало для GTNH: возможны вылеты и рывки."];
  if (pc.installed !== 0 && value > memoryLimits.pcShare * pc.installed) {
    return ["warn", "Много для этого ПК: Windows и другим программам может не хватить."];
  }
  if (value > memoryLimits.plenty) return ["muted", "Больше 10 ГБ обычно не ускоряет игру."];
  return ["fine", "Подходит для GTNH."];
}

function paintMemory() {
  const value = Number(mem.value);
  const max = Number(mem.max);
  $("mem-val").textContent = gb(value);
  mem.style.setProperty("--done", memoryShare(value, max, 100) + "%");
  const [look, text] = memoryAdvice(value);
  const note = $("mem-note");
  note.className = "small " + look;
  note.textContent = text;
  $("mem-good").hidden = value === state.pc.advised;
}

function tell(text, warning) {
  const message = $("set-message");
  message.className = "small " + (warning ? "warn" : "fine");
  message.textContent = text;
}

// Saves run one after another, each from the settings as last stored, so a failed change is not
// carried into later saves and a later save never overtakes an earlier one.
function saveSettings(key, value) {
  state.saving = state.saving.then(() => saveNow(key, value));
}

async function saveNow(key, value) {
  try {
    const stored = await invoke("save_settings", { settings: { ...state.choices, [key]: value } });
    state.choices = stored;
    if (key === "memory_mb") mem.value = String(stored.memory_mb);
    tell("Сохранено, сработает при следующем запуске игры.", false);
  } catch (error) {
    tell("Не сохранилось: " + errorText(error), true);
  }
  paintMemory();
}

// ---- Add-on catalogue: what it shows ----

function picture(classes, address, parent) {
  const box = make("div", classes, "", parent);
  if (address) {
    const image = make("img", "", "", box);
    image.alt = "";
    image.loading = "lazy";
    image.addEventListener("load", () => image.classList.add("ready"));
    image.addEventListener("error", () => image.remove());
    image.src = address;
  }
  return box;
}

function imagesOf(a) {
  return Array.isArray(a.images) ? a.images : [];
}

function cover(a, parent) {
  const images = imagesOf(a);
  const box = picture("cover", images[0], parent);
  if (images.length === 0) {
    picture("cover-blur", a.icon, box);
    picture("cover-icon", a.icon, box);
  }
  return box;
}

function actions(a, parent) {
  const box = make("div", "pack-actions", "", parent);
  box.dataset.pack = a.id;
  box.addEventListener("click", (event) => event.stopPropagation());
  return box;
}

function groupOf(a) {
  if (a.group) return a.group;
  if (Object.prototype.hasOwnProperty.call(KINDS, a.kind)) return KINDS[a.kind];
  return "Другое";
}

function isOn(a) {
  return a.on === true && a.installed === true;
}

function sizeText(a) {
  return (a.size < 104858 ? "меньше 0.1" : mb(a.size)) + " МБ";
}

function findPack(id) {
  return id === null || id === undefined ? undefined : state.packs.find((p) => p.id === id);
}

function distinct(values) {
  const seen = [];
  for (const value of values) if (!seen.includes(value)) seen.push(value);
  return seen;
}

function countFor(name) {
  const { packs } = state;
  if (name === ALL) return packs.length;
  if (name === MINE) return packs.filter(isOn).length;
  return packs.filter((a) => groupOf(a) === name).length;
}

// ---- Add-on catalogue: rendering ----

function packCard(a, parent) {
  const card = make("article", "pack", "", parent);
  cover(a, card);
  const head = make("div", "pack-head", "", card);
  picture("pack-icon", a.icon, head);
  const who = make("div", "pack-who", "", head);
  make("button", "pack-name", a.name, who).type = "button";
  make("div", "muted small", a.author, who);
  make("p", "pack-text", a.text, card);
  const foot = make("div", "pack-foot", "", card);
  make("span", "muted small mono", sizeText(a), foot);
  actions(a, foot);
  card.addEventListener("click", () => openPack(a.id));
  return card;
}

// The cards are rebuilt only when what they show of an add-on changed; the buttons are repainted
// either way.
function listKey(list) {
  return JSON.stringify(list.map((a) => [a.id, a.name, a.text, a.images]));
}

function renderAddons(list) {
  const next = Array.isArray(list) ? list : [];
  const same = listKey(next) === listKey(state.packs);
  state.packs = next;
  if (same && state.tab !== MINE) {
    renderTabs();
    paintShop();
  } else {
    renderList();
  }
  if (!same && state.opened !== null) openPack(state.opened);
}

function chooseTab(name) {
  state.tab = name;
  openPack(null);
  renderList();
  shopMain.scrollTop = 0;
}

function renderTabs() {
  shopTabs.replaceChildren();
  const names = [ALL];
  if (state.packs.some(isOn)) names.push(MINE);
  names.push(...distinct(state.packs.map(groupOf)));
  for (const name of names) {
    const button = make("button", name === state.tab ? "tab on" : "tab", name, shopTabs);
    button.type = "button";
    make("span", "mono", String(countFor(name)), button);
    button.addEventListener("click", () => chooseTab(name));
  }
}

function renderList() {
  if (state.tab === MINE && !state.packs.some(isOn)) state.tab = ALL;
  const { packs, tab } = state;
  renderTabs();
  shopList.replaceChildren();
  const shown = packs.filter((a) => (tab === ALL ? true : tab === MINE ? isOn(a) : groupOf(a) === tab));
  if (shown.length === 0) make("p", "muted", "Пока пусто. Наборы добавит владелец сервера.", shopList);
  for (const group of distinct(shown.map(groupOf))) {
    const members = shown.filter((a) => groupOf(a) === group);
    const heading = make("h2", "shop-title", group, shopList);
    if (members.some((a) => a.one_of === true)) {
      make("span", "muted small", "работает что-то одно, новый набор заменит прежний", heading);
    }
    const grid = make("div", "pack-grid", "", shopList);
    for (const a of members) packCard(a, grid);
  }
  paintShop();
}

function showShot(shot, address) {
  shot.replaceChildren();
  picture("shot-box", address, shot);
}

// Opens the page of the add-on `id`, or with nothing (or an id no add-on has) goes back to the
// list where it was.
function openPack(id) {
  const a = findPack(id);
  if (a && state.opened === null) state.listScroll = shopMain.scrollTop;
  const goingBack = state.opened !== null && !a;
  state.opened = a ? a.id : null;
  renderPackPage(a, goingBack);
}

function renderPackPage(a, goingBack) {
  shopPage.hidden = !a;
  shopList.hidden = Boolean(a);
  shopPage.replaceChildren();
  if (goingBack) shopMain.scrollTop = state.listScroll;
  if (!a) return;
  shopMain.scrollTop = 0;

  const back = make("button", "back", "← К списку", shopPage);
  back.type = "button";
  back.addEventListener("click", () => openPack(null));

  const head = make("div", "pack-head big", "", shopPage);
  picture("pack-icon", a.icon, head);
  const who = make("div", "pack-who", "", head);
  make("h2", "", a.name, who);
  make("div", "muted small", [a.author, groupOf(a), sizeText(a)].filter((part) => part).join(" · "), who);
  actions(a, head);

  make("p", "pack-text", a.text, shopPage);

  const images = imagesOf(a);
  const shot = make("div", "shot", "", shopPage);
  showShot(shot, images[0]);
  if (images.length >= 2) {
    const thumbs = make("div", "thumbs", "", shopPage);
    for (const address of images) {
      const thumb = make("button", "thumb", "", thumbs);
      thumb.type = "button";
      thumb.title = "Показать скриншот";
      picture("thumb-box", address, thumb);
      thumb.addEventListener("click", () => showShot(shot, address));
    }
  }

  make("p", "muted small", a.kind === "shaderpacks"
    ? "После установки выбери его в игре: Настройки графики → Шейдеры. Шейдеры сильно нагружают видеокарту."
    : "Включится сам при следующем запуске игры. Выключить можно в игре: Настройки → Пакеты ресурсов.",
  shopPage);

  if (a.page) {
    const author = make("button", "ghost", "Страница автора ↗", shopPage);
    author.type = "button";
    author.addEventListener("click", () => invoke("open_page", { id: a.id }).catch(() => {}));
  }
  paintShop();
}

function actButton(variant, label, box, press) {
  const button = make("button", "act " + variant, "", box);
  button.type = "button";
  make("span", "", label, button);
  if (press) button.addEventListener("click", press);
  else button.disabled = true;
  return button;
}

// What the action box of add-on `a` shows: its look, the running job, and the installed partner
// that installing it replaces.
function packLook(a) {
  const { job, queue, packs } = state;
  const now = job !== null && job.id === a.id ? job : null;
  const other = a.one_of === true
    ? packs.find((p) => p.one_of === true && p.id !== a.id && groupOf(p) === groupOf(a) && isOn(p))
    : undefined;
  let look = "off";
  if (now) look = now.on ? "installing" : "removing";
  else if (queue.some((j) => j.id === a.id)) look = "waiting";
  else if (isOn(a)) look = "on";
  return { look, now, other };
}

function paintActions(box, a, look, other) {
  const id = a.id;
  const failure = state.failed.get(id);
  box.replaceChildren();
  if (failure !== undefined) make("div", "pack-error small", failure, box);
  if (look === "installing") {
    actButton("load", "", box, null);
  } else if (look === "removing") {
    actButton("load", "Удаляю…", box, null);
  } else if (look === "waiting") {
    const button = actButton("wait", "В очереди", box, () => cancel(id));
    button.title = "Нажми, чтобы отменить";
  } else if (look === "on") {
    make("span", "have small", "✓ Установлено", box);
    actButton("drop", failure !== undefined ? "Повторить" : "Удалить", box, () => order(id, false));
  } else {
    const label = failure !== undefined ? "Повторить" : other ? "Заменить" : "Установить";
    const button = actButton("get", label, box, () => order(id, true));
    button.title = other ? "Вместо «" + other.name + "»" : "";
  }
}

function paintShop() {
  for (const box of document.querySelectorAll(".pack-actions[data-pack]")) {
    const a = findPack(box.dataset.pack);
    if (!a) continue;
    const { look, now, other } = packLook(a);
    const failure = state.failed.has(a.id) ? state.failed.get(a.id) : "";
    const sign = look + "|" + failure + "|" + (other ? other.id : "");
    if (box.dataset.sign !== sign) {
      box.dataset.sign = sign;
      paintActions(box, a, look, other);
    }
    if (look === "installing") {
      const button = box.querySelector(".act.load");
      button.style.setProperty("--done", (now.percent === null ? 0 : now.percent) + "%");
      button.firstChild.textContent = now.percent === null ? "Готовлю…" : now.percent + " %";
    }
  }
}

// ---- Add-on catalogue: calls ----

function order(id, on) {
  state.failed.delete(id);
  state.queue.push({ id, on, percent: null });
  paintShop();
  runQueue();
}

function cancel(id) {
  const index = state.queue.findIndex((j) => j.id === id);
  if (index >= 0) state.queue.splice(index, 1);
  paintShop();
}

// Runs one job; the line its end leaves in the progress line. A failure's text stays with the
// add-on.
async function runJob(job) {
  const a = findPack(job.id);
  const name = a ? a.name : job.id;
  try {
    const answer = await invoke("set_addon", { id: job.id, on: job.on });
    return name + ": " + answer;
  } catch (error) {
    const text = errorText(error);
    state.failed.set(job.id, text);
    return name + ": " + text;
  }
}

async function runQueue() {
  if (state.busy || state.queue.length === 0) return;
  setBusy(true);
  let last = "";
  while (state.queue.length > 0) {
    state.job = state.queue.shift();
    paintShop();
    last = await runJob(state.job);
    state.job = null;
    try {
      await refreshInfo();
    } catch {
      // The catalogue keeps what it showed.
    }
    setProgress(last, 1, 1);
  }
  state.job = null;
  setBusy(false);
  paintShop();
}

// ---- Load ----

$("min").addEventListener("click", () => currentWindow.minimize());
$("close").addEventListener("click", () => currentWindow.close());
$("open-settings").addEventListener("click", () => showPage("settings"));
$("open-addons").addEventListener("click", () => showPage("addons"));
$("close-settings").addEventListener("click", () => showPage(null));
$("close-addons").addEventListener("click", () => showPage(null));
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  if (state.opened !== null && !addonsPage.hidden) openPack(null);
  else showPage(null);
});

listen("progress", (event) => {
  const progress = event.payload;
  const measured = progress.stage === "download" && progress.total > 0;
  if (state.job !== null) {
    state.job.percent = measured ? Math.min(100, Math.floor((progress.done / progress.total) * 100)) : null;
    paintShop();
  }
  let text = progress.text;
  if (measured) text += " — " + mb(progress.done) + " из " + mb(progress.total) + " МБ";
  setProgress(text, progress.done, progress.total);
});

playButton.addEventListener("click", pressPlay);

mem.addEventListener("input", paintMemory);
mem.addEventListener("change", () => saveSettings("memory_mb", Number(mem.value)));
$("mem-good").addEventListener("click", () => saveSettings("memory_mb", state.pc.advised));
setWindow.addEventListener("change", () => saveSettings("window", setWindow.value));
setJoin.addEventListener("change", () => saveSettings("join_server", setJoin.checked));
setAfter.addEventListener("change", () => saveSettings("after_start", setAfter.value));
for (const button of folderButtons) {
  button.addEventListener("click", () => {
    invoke("open_folder", { kind: button.dataset.folder }).catch((error) => tell(errorText(error), true));
  });
}
$("check").addEventListener("click", () => {
  showPage(null);
  if (!state.busy) prepare();
});
prismButton.addEventListener("click", () => {
  invoke("open_prism").catch((error) => tell(errorText(error), true));
});

refreshInfo().then(() => {
  refreshServer();
  if (state.installed) {
    invoke("refresh_list").then((stored) => {
      if (stored === true) refreshInfo().catch(() => {});
    }, () => {});
  }
}, () => {});

setInterval(refreshServer, 30000);
