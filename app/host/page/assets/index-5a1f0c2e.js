// Placeholder interface: shows the product name and presents the window.
const app = document.getElementById("app");
app.textContent = "Zelnor Select";
window.__zs.invoke("present_main_window", {}).catch(() => {});
