// The building blocks every pane is made of; their class names are the style sheet's.
import { useEffect, useId, useRef, useState } from "react";
import { shortcutParts } from "../shared/format.js";
import { focusLost } from "./focus.js";
import { Icon } from "./icons.jsx";

export { Icon };

export function PaneTitle({ title, sub }) {
  return (
    <header className="pane-head">
      <h1 className="pane-title" tabIndex={-1}>{title}</h1>
      {sub ? <p className="pane-sub">{sub}</p> : null}
    </header>
  );
}

export function Group({ title, foot, children }) {
  return (
    <section className="group">
      {title ? <h2 className="group-title">{title}</h2> : null}
      <div className="group-body">{children}</div>
      {foot ? <div className="group-foot">{foot}</div> : null}
    </section>
  );
}

export function Row({ label, desc, control, stack, children }) {
  return (
    <div className={stack ? "row stack" : "row"}>
      <div className="row-text">
        <div className="row-label">{label}</div>
        {desc ? <div className="row-desc">{desc}</div> : null}
      </div>
      {control ? <div className="row-control">{control}</div> : null}
      {children}
    </div>
  );
}

export function Switch({ on, onChange, label }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on ? "true" : "false"}
      aria-label={label}
      className={on ? "switch on" : "switch"}
      onClick={() => onChange(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}

// Arrow keys move through the options and choose as they go, Home and End jump to
// the ends; only the chosen option is in the tab order.
const SEGMENT_STEPS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function Segmented({ options, value, onChange, label }) {
  const buttons = useRef([]);
  const chosen = options.findIndex((option) => option.value === value);
  const tabStop = chosen < 0 ? 0 : chosen;

  const onKeyDown = (e, index) => {
    let next;
    if (e.key in SEGMENT_STEPS) next = (index + SEGMENT_STEPS[e.key] + options.length) % options.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = options.length - 1;
    else return;
    e.preventDefault();
    buttons.current[next]?.focus();
    if (options[next].value !== value) onChange(options[next].value);
  };

  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((option, index) => (
        <button
          type="button"
          key={option.value}
          ref={(el) => {
            buttons.current[index] = el;
          }}
          role="radio"
          aria-checked={option.value === value ? "true" : "false"}
          tabIndex={index === tabStop ? 0 : -1}
          className={option.value === value ? "on" : undefined}
          onClick={() => onChange(option.value)}
          onKeyDown={(e) => onKeyDown(e, index)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function Keys({ shortcut, big }) {
  return (
    <span className="keys">
      {shortcutParts(shortcut).map((part, i) => (
        <kbd key={`${i}:${part}`} className={big ? "key big" : "key"}>
          {part}
        </kbd>
      ))}
    </span>
  );
}

export function Badge({ tone, dot, children }) {
  return (
    <span className={`badge ${tone ?? ""}`.trim()}>
      {dot ? <span className="badge-dot" aria-hidden="true" /> : null}
      {children}
    </span>
  );
}

export function Progress({ value, label }) {
  const share = Math.min(100, Math.max(0, (Number(value) || 0) * 100));
  return (
    <div
      className="progress"
      role="progressbar"
      aria-label={label ?? "Progress"}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(share)}
    >
      <div className="progress-fill" style={{ width: `${share}%` }} />
    </div>
  );
}

export function Banner({ tone, icon = "info", children, actions }) {
  return (
    <div className={tone ? `banner ${tone}` : "banner"} role={tone === "red" ? "alert" : "status"}>
      <span className="banner-icon">
        <Icon name={icon} />
      </span>
      <div className="banner-body">{children}</div>
      {actions ? <div className="banner-actions">{actions}</div> : null}
    </div>
  );
}

export function Spinner() {
  return <span className="spinner" role="status" aria-label="Working" />;
}

export function Button({ kind, icon, className, children, type = "button", ...props }) {
  const classes = ["button", kind, className].filter(Boolean).join(" ");
  return (
    <button type={type} className={classes} {...props}>
      {icon ? <Icon name={icon} size={16} /> : null}
      {children}
    </button>
  );
}

// When a view that took a control's place closes (open goes false), the focus
// would fall to the page body: give it back to the control, unless the user has
// already put it somewhere else. `area` is an element whose focus counts as lost too.
export function useFocusReturn(open, control, area) {
  const wasOpen = useRef(open);
  useEffect(() => {
    const closed = wasOpen.current && !open;
    wasOpen.current = open;
    if (!closed) return;
    if (focusLost() || area?.current?.contains(document.activeElement)) control.current?.focus();
  }, [open]);
}

// When the control that had the focus inside an area goes away with a render of
// the area's owner, `next()` names the nearer place it goes instead of the view's
// heading, where the page would put it. The returned handlers go on the area's element.
export function useFocusKeeper(next) {
  const last = useRef(null);
  useEffect(() => {
    const lost = last.current;
    if (!lost || lost.isConnected) return;
    last.current = null;
    if (focusLost()) next()?.focus();
  });
  return {
    onFocus: (e) => {
      last.current = e.target;
    },
    // A click or Tab elsewhere ends the watch; the blur of an element already removed does not.
    onBlur: (e) => {
      if (e.target.isConnected && last.current === e.target) last.current = null;
    },
  };
}

export function ConfirmButton({ children, prompt, onConfirm, className }) {
  const [asking, setAsking] = useState(false);
  const button = useRef(null);
  const cancel = useRef(null);
  const question = useRef(null);
  const promptId = useId();
  useFocusReturn(asking, button, question);
  // The question replaces the button under the focus: the focus goes to its safe answer.
  useEffect(() => {
    if (asking) cancel.current?.focus();
  }, [asking]);

  if (!asking) {
    return (
      <Button ref={button} className={className} onClick={() => setAsking(true)}>
        {children}
      </Button>
    );
  }
  return (
    <span
      ref={question}
      className="confirm"
      role="group"
      aria-labelledby={promptId}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          setAsking(false);
        }
      }}
    >
      <span id={promptId} className="confirm-prompt">
        {prompt}
      </span>
      <Button ref={cancel} kind="ghost" onClick={() => setAsking(false)}>
        Cancel
      </Button>
      <Button
        kind="danger-ghost"
        onClick={() => {
          setAsking(false);
          onConfirm();
        }}
      >
        Confirm
      </Button>
    </span>
  );
}
