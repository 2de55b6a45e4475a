// Placeholder manager page: shows whether the bridge reaches the core.
const status = document.getElementById("status");
window.api
  .getState()
  .then((state) => {
    status.textContent = "已连接：" + JSON.stringify(state).slice(0, 200);
  })
  .catch((error) => {
    status.textContent = "桥接可用，核心回答：" + error.message;
  });
