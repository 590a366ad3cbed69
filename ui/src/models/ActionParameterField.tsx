// One parameter of a tool action as a form field.
import { useId } from "react";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { defaultPlaceholder } from "@/lib/format";
import type { ActionParameter } from "./ModelActionsStore";

/** A field's value; null for a box the user emptied, which shows empty and sends the default its placeholder shows. */
export type ActionValue = string | number | boolean | null | undefined;

function present(v: unknown): boolean {
  return v !== undefined && v !== null;
}

function asText(v: unknown): string {
  return present(v) ? String(v) : "";
}

function num(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

export function ActionParameterField({
  parameter,
  value,
  onChange,
}: {
  parameter: ActionParameter;
  value: unknown;
  onChange: (value: ActionValue) => void;
}) {
  const id = useId();
  const current = present(value) ? value : parameter.default;
  const label = parameter.label ?? parameter.key;
  const hint = parameter.hint ? <p className="text-xs text-muted-foreground">{parameter.hint}</p> : null;

  if (parameter.type === "checkbox") {
    return (
      <div className="flex flex-col gap-1">
        <div className="flex items-center gap-2">
          <Checkbox id={id} checked={current === true} onCheckedChange={(c) => onChange(c === true)} />
          <Label htmlFor={id}>{label}</Label>
        </div>
        {hint}
      </div>
    );
  }

  if (parameter.type === "range") {
    const min = num(parameter.min) ?? 0;
    const max = num(parameter.max) ?? 100;
    const step = num(parameter.step) ?? 1;
    const shown = num(current) ?? (present(current) ? Number(current) : min);
    return (
      <div className="flex flex-col gap-1">
        <div className="flex items-center justify-between">
          <Label htmlFor={id}>{label}</Label>
          <span className="font-mono text-xs">{shown}</span>
        </div>
        <input
          id={id}
          type="range"
          min={min}
          max={max}
          step={step}
          value={shown}
          onChange={(e) => onChange(Number(e.target.value))}
          className="w-full accent-primary"
        />
        {hint}
      </div>
    );
  }

  let field;
  if (parameter.type === "select") {
    const selected = asText(current);
    field = (
      <Select value={selected === "" ? undefined : selected} onValueChange={(v) => onChange(v)}>
        <SelectTrigger id={id} className="w-full">
          <SelectValue placeholder={parameter.placeholder ?? ""} />
        </SelectTrigger>
        <SelectContent>
          {(parameter.options ?? []).map((o) => (
            <SelectItem key={String(o.value)} value={String(o.value)}>
              {o.label ?? String(o.value)}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    );
  } else if (parameter.type === "number") {
    field = (
      <Input
        id={id}
        type="number"
        value={value === null ? "" : asText(current)}
        placeholder={parameter.placeholder ?? defaultPlaceholder(parameter.default)}
        min={num(parameter.min)}
        max={num(parameter.max)}
        step={num(parameter.step) ?? 1}
        onChange={(e) => onChange(e.target.value === "" ? null : Number(e.target.value))}
      />
    );
  } else {
    field = (
      <Input
        id={id}
        value={asText(current)}
        placeholder={parameter.placeholder}
        onChange={(e) => onChange(e.target.value)}
      />
    );
  }
  return (
    <div className="flex flex-col gap-1">
      <Label htmlFor={id}>{label}</Label>
      {field}
      {hint}
    </div>
  );
}
