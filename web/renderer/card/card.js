// The card window's page: shows the card the core sends, reports its size so the core can
// place the window, and sends the speak and familiar clicks back with the showing's token.

import { fillReading } from "../../shared/pitch.js";
import { renderCard } from "./card-view.js";

function startCardPage(api) {
  const root = document.getElementById("card");
  api.onShow((message) => {
    const token = message.token;
    renderCard(
      root,
      message,
      {
        speak: () => api.speak(token),
        familiar: () => api.mark(token, "familiar"),
      },
      fillReading,
    );
    const rect = root.getBoundingClientRect();
    api.size(token, Math.ceil(rect.width), Math.ceil(rect.height));
  });
  api.ready();
}

startCardPage(window.cardApi);
